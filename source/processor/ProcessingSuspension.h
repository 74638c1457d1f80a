#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Processing is suspended for this object's life: no audio callback runs while it lives. Constructed on
    any thread but the audio thread; it waits for a callback that is running to end. */
struct ProcessingSuspension
{
    juce::AudioProcessor& processor;
    explicit ProcessingSuspension(juce::AudioProcessor& p) : processor(p)
    {
        processor.suspendProcessing(true);
    }
    ~ProcessingSuspension() { processor.suspendProcessing(false); }
    JUCE_DECLARE_NON_COPYABLE(ProcessingSuspension)
};
