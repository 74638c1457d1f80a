#pragma once

#include <juce_core/juce_core.h>

#include <array>

class RoziVudIrAudioProcessor;

/** What korvalin-render was asked to do, read from its command line. */
class RenderOptions
{
  public:
    /** Reads the arguments after the program name; fails with a one-line reason. */
    static juce::Result parse(const juce::StringArray& arguments, RenderOptions& options);

    /** The usage text printed for --help. */
    static juce::String usage();

    /** Sets the processor's panel as the options say: power, channel, the ten knobs and their
        setters, exactly as turning them on the panel would leave it. */
    void applyTo(RoziVudIrAudioProcessor& processor) const;

    juce::File input;
    juce::File output;
    juce::File model; // the channel's built-in model when not given
    bool lead = false;
    bool powerOn = true;
    bool floatOutput = false; // 32-bit float instead of 24-bit integer samples
    std::array<double, 10> knobValues{};
};
