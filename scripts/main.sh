#!/usr/bin/env bash
# Builds Korvalin and its tools, installs the VST3 and LV2 plug-ins for the current user, renders a demo
# phrase through both channels and draws the three as a picture.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvalin_install_packages "${KORVALIN_BUILD_PACKAGES[@]}"
mkdir -p "$KORVALIN_BUILD"
korvalin_configure "$KORVALIN_BUILD/release" -DKORVALIN_TESTS=OFF -DKORVALIN_BENCH=OFF
cmake --build "$KORVALIN_BUILD/release" --parallel "$KORVALIN_JOBS" \
    --target Korvalin_VST3 Korvalin_LV2 Korvalin_Standalone korvalin-tools

artefacts="$KORVALIN_BUILD/release/source/Korvalin_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Korvalin.vst3" "$HOME/.lv2/Korvalin.lv2"
cp -r "$artefacts/VST3/Korvalin.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Korvalin.lv2" "$HOME/.lv2/"

demo="$KORVALIN_ROOT/out/demo"
tools="$KORVALIN_BUILD/release/tools"
mkdir -p "$demo"
"$tools/korvalin-demo-phrase" "$demo/phrase.wav"
"$tools/korvalin-render" "$demo/phrase.wav" "$demo/clean.wav" --channel clean
"$tools/korvalin-render" "$demo/phrase.wav" "$demo/lead.wav" --channel lead --lead-gain 14
/usr/bin/python3 "$KORVALIN_ROOT/tools/demo-phrase/demo_picture.py" \
    "$demo/phrase.wav" "$demo/clean.wav" "$demo/lead.wav" "$demo/demo.png"

echo
echo "Korvalin is installed:"
echo "  VST3: $HOME/.vst3/Korvalin.vst3"
echo "  LV2:  $HOME/.lv2/Korvalin.lv2"
echo "Start the standalone app with (JACK or ALSA under Options > Audio/MIDI Settings):"
echo "  $artefacts/Standalone/Korvalin"
echo "A demo phrase, dry and through both channels, is in $demo:"
echo "  phrase.wav (dry), clean.wav, lead.wav, and demo.png, which shows all three"
echo "Render your own files with $tools/korvalin-render (--help lists its options)."
echo "The other tools are in $tools: korvalin-demo-phrase, korvalin-di (DI material for captures),"
echo "  korvalin-panel-snapshot (a picture of the panel) and korvalin-capture (the reference amplifier:"
echo "  $tools/capture/korvalin-capture)."
echo "Train a model of your own amp with $KORVALIN_ROOT/tools/train/korvalin-train (tools/train/README.md)."
