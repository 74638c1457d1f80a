#!/usr/bin/env bash
# Builds everything and runs every test; the output ends with ctest's summary.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvalin_install_packages "${KORVALIN_BUILD_PACKAGES[@]}" "${KORVALIN_TEST_PACKAGES[@]}"
mkdir -p "$KORVALIN_BUILD"
korvalin_configure "$KORVALIN_BUILD/test"
cmake --build "$KORVALIN_BUILD/test" --parallel "$KORVALIN_JOBS"

# The editor tests need a display; the virtual one lives as long as ctest runs.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$KORVALIN_BUILD/test" --output-on-failure --parallel "$KORVALIN_JOBS"
