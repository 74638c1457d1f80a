#pragma once

#include <array>

class RoziVudIrAudioProcessor;

/** One knob of the amplifier panel: the processor field it stands for, its range and the value a
    double-click returns it to. Shared by the editor and the offline renderer. */
struct PanelKnob
{
    const char* name; // also the renderer's option, as --name
    float RoziVudIrAudioProcessor::*field;
    double minimum;
    double maximum;
    double resetValue;
};

/** The ten knobs, left to right across the panel. */
extern const std::array<PanelKnob, 10> panelKnobs;
