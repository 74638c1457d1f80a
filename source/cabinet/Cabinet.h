#pragma once

#include "CabinetConvolver.h"
#include "ImpulseResponse.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/** The chain's speaker cabinet, after the network: the network's one channel convolved with an impulse
    response, into one or two channels, with no added latency. With no IR loaded, or switched off, it
    leaves the buffer untouched.

    The message thread loads, switches and refits; each of these builds the new convolution there (with
    all its memory) and hands it to the audio thread, which keeps playing the running one until it takes
    the new one up at the start of its next block (or of the first after a running crossfade), then
    crossfades from the old to the new over crossfadeSeconds (a raised cosine, so neither the level nor its
    slope jumps). Switching on or off is a crossfade between the convolution and no cabinet. What the audio
    thread has finished with it hands back, and the message thread frees it. The hand-overs are atomic
    pointers (acquire and release: they carry whole objects); the audio thread allocates, locks and logs
    nothing. */
class Cabinet
{
  public:
    /** How long a crossfade lasts, at the rate prepare was given. */
    static constexpr double crossfadeSeconds = 0.03;

    /** Message thread: no IR, switched on, prepared for 44100 Hz in blocks of up to 512 samples. */
    Cabinet();
    /** Message thread, while the audio thread does not run. */
    ~Cabinet();

    /** Host thread, while the audio thread does not run (the processor's prepareToPlay): the chain runs at
        sampleRate in blocks of up to maximumBlockSize samples (longer ones still pass, in pieces). Fits
        the IR to the rate and installs it at once, with empty memories and no crossfade. A refusal (no
        memory for the convolution) leaves no cabinet playing; the IR is kept. */
    juce::Result prepare(double sampleRate, int maximumBlockSize);

    /** Message thread, while the audio thread may run: the chain now runs at sampleRate (a tone of another
        rate). Fits the IR to it and hands it over with a crossfade. A refusal leaves the running one. */
    juce::Result followRate(double sampleRate);

    /** Message thread: loads an IR given as numChannels arrays of numSamples samples at sampleRate (as an
        audio file holds it), through ImpulseResponse::fromSamples, and hands it over with a crossfade. A
        refusal names its reason (in words that follow "<file> is not used: ") and leaves the running
        cabinet playing. */
    juce::Result load(const float* const* channels, int numChannels, int numSamples, double sampleRate);

    /** Message thread: loads an IR file through ImpulseResponse::fromFile (its refusals name the file). */
    juce::Result load(const juce::File& file);

    /** Message thread: loads an IR checked before, as a project stores it. */
    juce::Result load(const ImpulseResponse& ir);

    /** Message thread: forgets the IR; the chain crossfades to no cabinet. */
    void unload();

    /** Message thread: switches the cabinet on or off, with a crossfade. Switching on builds the
        convolution anew, so that it starts from silence and not from what it heard when it was switched
        off. A refusal (no memory) leaves it off. */
    juce::Result setEnabled(bool shouldBeOn);
    bool isEnabled() const noexcept { return enabled; }

    /** Message thread: the IR as loaded, after trimming (empty when none is): what a project stores. */
    const ImpulseResponse& getImpulseResponse() const noexcept { return loaded; }

    /** Message thread: the IR as the chain plays it, at the chain's rate and scaled to unit energy. */
    const juce::AudioBuffer<float>& getFittedImpulseResponse() const noexcept { return fitted; }

    /** Message thread: frees what the audio thread has finished with. Every other message-thread operation
        does it first; a timer may call it to free a replaced cabinet's memory sooner. */
    void releaseUnused();

    /** Audio thread: channel 0 holds the chain's signal; writes the cabinet's output over channels 0 and
        1 (of numChannels, at least 1) and returns how many channels, from channel 0, now hold the chain's
        output: 1 when it did nothing (no IR, or off, and no crossfade running), so that the caller copies
        channel 0 onto the others as before; else min(numChannels, 2). Allocates, locks and logs nothing. */
    int process(float* const* channels, int numChannels, int numSamples) noexcept;

  private:
    /** What the audio thread plays: a convolution, or no cabinet when convolver is null. */
    struct Voice
    {
        std::unique_ptr<CabinetConvolver> convolver;
        Voice* next = nullptr; // in the stack of retired voices
    };

    /** Message thread: a voice that convolves with ir at rate, or plays no cabinet when ir is null. */
    std::unique_ptr<Voice> makeVoice(const juce::AudioBuffer<float>* ir, double rate);
    void handOver(std::unique_ptr<Voice> voice);
    template <typename Change>
    juce::Result refusingWhatDoesNotFit(Change change);
    void deleteVoices();

    // Audio thread.
    void takeUpHandOver() noexcept;
    void render(const Voice* voice, float* const* outputs, int numOutputs, int numSamples) noexcept;
    void finishCrossfade() noexcept;

    // Message thread (and prepare).
    ImpulseResponse loaded;
    juce::AudioBuffer<float> fitted;
    bool enabled = true;
    double sampleRate = 44100.0;
    int blockSize = 0;
    std::unique_ptr<juce::dsp::ConvolutionMessageQueue> queue; // outlives every convolver

    // Hand-overs: pending from the message thread to the audio thread, and retired back, a stack the audio
    // thread pushes onto and the message thread empties.
    std::atomic<Voice*> pending{nullptr};
    std::atomic<Voice*> retired{nullptr};

    // Audio thread (set up by prepare).
    Voice* current = nullptr;
    Voice* previous = nullptr; // faded out during a crossfade
    bool crossfading = false;
    int crossfadePosition = 0;
    std::vector<float> fadeIn;
    std::vector<float> dry;
    std::vector<float> fadingOut[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Cabinet)
};
