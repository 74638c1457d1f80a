#!/usr/bin/env bash
# Installs the Debian packages a task needs (apt runs only when one is missing), then configures a
# build tree. Sourced by main.sh and test.sh; not meant to be run on its own.
set -euo pipefail

KORVALIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KORVALIN_BUILD="${KORVALIN_BUILD:-$KORVALIN_ROOT/build}"
KORVALIN_JOBS="${KORVALIN_JOBS:-$(nproc)}"

# What building the plug-in and its tools, the demo and training your own amp need: JACK's headers for the
# standalone app; FFTW and libsoxr for the cabinet's convolution and resampling, zita-resampler for the rate
# bridge; Python with matplotlib for the demo's picture; libsndfile (python3-soundfile) for the Python
# tools' audio files; lilv to host the reference amplifier (guitarix-lv2) in korvalin-capture; and for
# korvalin-train PyTorch, scipy, and fluidsynth with its General MIDI soundfont for the reamp signal, and a
# second soundfont whose guitars no training material comes from, which tools/train/other_sources.py
# measures models on.
KORVALIN_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    juce-modules-source lv2-dev libeigen3-dev libjack-jackd2-dev libfftw3-dev libsoxr-dev libzita-resampler-dev
    python3 python3-numpy python3-matplotlib python3-soundfile
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libsndfile1-dev
    fonts-dejavu-core
    liblilv-dev guitarix-lv2 python3-torch python3-scipy fluidsynth fluid-soundfont-gm timgm6mb-soundfont
)

# What the tests need on top: GoogleTest, Google Benchmark, a virtual display for the editor, a JACK server
# and its tools for the standalone app, LV2's validator (sordi), lv2info
# (lilv-utils) and the console host jalv for the LV2 bundle, zita-convolver for the cabinet benchmark's
# comparison, libsamplerate, which the rate benchmark measures beside zita-resampler and libsoxr, and
# clang-format for the style.
KORVALIN_TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev xvfb xauth jackd2 sordi lilv-utils
    jalv libzita-convolver-dev libsamplerate0-dev clang-format git)

korvalin_install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if ((${#missing[@]})); then
        echo "Installing Debian packages: ${missing[*]}"
        local sudo=() log
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        log="$(mktemp)"
        if ! { "${sudo[@]}" apt-get update &&
            DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; } \
            > "$log" 2>&1; then
            cat "$log"
            rm -f "$log"
            return 1
        fi
        rm -f "$log"
    fi
}

# korvalin_configure <build dir> [cmake options...]
korvalin_configure() {
    local dir="$1"
    shift
    cmake -S "$KORVALIN_ROOT" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
}
