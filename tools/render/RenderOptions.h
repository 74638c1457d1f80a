#pragma once

#include "processor/PanelSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

class RoziVudIrAudioProcessor;

/** What korvalin-render was asked to do, read from its command line. */
class RenderOptions
{
  public:
    /** Reads the arguments after the program name; fails with a one-line reason. */
    static juce::Result parse(const juce::StringArray& arguments, RenderOptions& options);

    /** The usage text printed for --help. */
    static juce::String usage();

    /** The panel as the options say: `base` (the defaults, or a saved state's) with the switches and
        knobs the command line gives. */
    PanelSettings panelOver(PanelSettings base) const;

    /** Whether input and output files were given; without them only --save-state is done. */
    bool renders() const { return input != juce::File(); }

    juce::File input;
    juce::File output;
    juce::File model;     // the channel's built-in model (or the state's tone) when not given
    juce::File state;     // a state saved by the plug-in, to render with
    juce::File saveState; // where to write the state of the command line's settings
    juce::File cabinet;   // a cabinet's impulse response (none, or the state's, when not given)
    bool lead = false;
    bool powerOn = true;
    bool channelGiven = false;
    bool powerGiven = false;
    std::optional<int> cabinetOn; // the cabinet switch, when given
    std::optional<int> normalise; // the normalise switch, when given
    bool floatOutput = false;     // 32-bit float instead of 24-bit integer samples
    std::array<double, 10> knobValues{};
    std::array<bool, 10> knobGiven{};
};
