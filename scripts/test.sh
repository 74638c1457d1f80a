#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, and the model-file and threading tests again
# under AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer. One CTest run covers
# all three builds, so the output ends with one summary.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvalin_install_packages "${KORVALIN_BUILD_PACKAGES[@]}" "${KORVALIN_TEST_PACKAGES[@]}"
mkdir -p "$KORVALIN_BUILD/all"

korvalin_configure "$KORVALIN_BUILD/all/plain"
cmake --build "$KORVALIN_BUILD/all/plain" --parallel "$KORVALIN_JOBS"

korvalin_configure "$KORVALIN_BUILD/all/asan" -DKORVALIN_SANITIZE=address -DKORVALIN_BENCH=OFF
cmake --build "$KORVALIN_BUILD/all/asan" --parallel "$KORVALIN_JOBS" --target korvalin_engine_tests korvalin_model_tests korvalin_files_tests korvalin_model_fuzz \
    korvalin_state_fuzz

korvalin_configure "$KORVALIN_BUILD/all/tsan" -DKORVALIN_SANITIZE=thread -DKORVALIN_BENCH=OFF
cmake --build "$KORVALIN_BUILD/all/tsan" --parallel "$KORVALIN_JOBS" --target korvalin_stress_tests

printf 'subdirs("plain")\nsubdirs("asan")\nsubdirs("tsan")\n' > "$KORVALIN_BUILD/all/CTestTestfile.cmake"

# The editor tests need a display; the virtual one lives as long as ctest runs.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$KORVALIN_BUILD/all" --output-on-failure --parallel "$KORVALIN_JOBS"
