#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class RoziVudIrAudioProcessor;

/** The plug-in's window. Message thread only. */
class RoziVudIrAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit RoziVudIrAudioProcessorEditor(RoziVudIrAudioProcessor& owner);
    ~RoziVudIrAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;

private:
    RoziVudIrAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessorEditor)
};
