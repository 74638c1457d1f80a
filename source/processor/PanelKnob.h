#pragma once

#include "PanelSettings.h"

#include <array>

/** One knob of the amplifier panel: the setting it stands for, its range and the value a double-click
    returns it to. Shared by the editor, the offline renderer and the saved state. */
struct PanelKnob
{
    const char* name; // also the renderer's option, as --name, and the saved state's key
    float PanelSettings::*field;
    double minimum;
    double maximum;
    double resetValue;
};

/** The ten knobs, left to right across the panel. */
extern const std::array<PanelKnob, 10> panelKnobs;
