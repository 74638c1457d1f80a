#pragma once

#include "../tone/FourBandEq.h"
#include "AmpControls.h"
#include "ModelPlayer.h"
#include "PanelSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <optional>

/** The object the host talks to: buses, the panel's settings, the audio callback and the project's state.

    It plays from its first audio callback: construction loads the clean channel's built-in model, and a
    restored project loads the tone it saved. The panel (through AmpControls) only shows and changes the
    settings; opening or closing it changes nothing that is heard. The values the audio thread reads (power,
    channel and the three linear factors) are relaxed atomics, written without the callback lock.
*/
class RoziVudIrAudioProcessor : public juce::AudioProcessor, public AmpControls
{
  public:
    /** Host thread (through the wrapper's factory): stereo buses, panel defaults, the clean channel's
        built-in model. */
    RoziVudIrAudioProcessor();
    ~RoziVudIrAudioProcessor() override;

    /** Any thread: "Korvalin". */
    const juce::String getName() const override;

    /** Host thread, outside the audio callback: sizes the network's work areas for the host's blocks (never
        for runs shorter than ModelPlayer::shortestRun). The sample rate is not used: the networks know none
        and the equaliser always works as at 44100 Hz. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;

    /** Host thread, outside the audio callback: nothing to release. */
    void releaseResources() override;

    /** Audio thread, inside the callback lock. Allocates nothing. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    /** Any thread: no tail, no MIDI in or out, not a MIDI effect. */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    /** Message thread: a new amp panel showing this processor; the framework owns it. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    /** Host thread: one unnamed program. */
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    /** Host thread: the panel's settings and the tone that plays. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Any thread but the audio thread: restores what getStateInformation saved. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** The most channels a bus of an accepted layout has (stereo). The tone stack filters that many. */
    static constexpr int maxLayoutChannels = 2;
    static_assert(FourBandEq::maxChannels >= maxLayoutChannels,
                  "the tone stack must filter every channel of every layout the processor accepts");

    /** Host thread: mono to mono or stereo to stereo, nothing else; in the VST3 module stereo to stereo
        alone. */
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /** Any thread: whether none of the samples is an infinity or a NaN. Allocates nothing. */
    static bool allFinite(const float* samples, int count) noexcept;

    /** 10^(dB / 20): the quotient in double, the power in float. Any thread. */
    static float decibelToLinear(float dB);

    /** Message thread: store the knob value and publish its linear factor to the audio thread. */
    void setCleanGain(float dB);
    void setLeadGain(float dB);
    void setMaster(float dB);

    /** Message thread: hands the equaliser these bass, middle and treble values and the presence, and
        records the presence. The channels' stored band values stay as they are. */
    void setEqualiser(float bass, float middle, float treble, float presence);

    /** Message thread: loads the built-in model of the current channel (lead for channel 0, clean
        otherwise). */
    juce::Result loadBuiltInModel();

    // The panel's operations (AmpControls), all on the message thread.
    PanelSettings panelSettings() const override;
    void applyPanel(const PanelSettings& settings) override;
    void switchChannel() override;
    juce::Result loadToneFile(juce::File file) override;
    ToneLine toneLine() const override;
    juce::File lastToneFolder() const override;
    juce::ChangeBroadcaster& amplifierChanges() override { return changes; }

    /** Any thread: the owner of the playing model (what plays, its rate). */
    const ModelPlayer& getModelPlayer() const noexcept { return player; }

  private:
    /** Audio thread: the chain that runs over the buffer while the amplifier is on. */
    void processSignalChain(juce::AudioBuffer<float>& buffer);

    /** The settings as the message thread knows them, and what the tone line adds to what plays. Guarded by
        `settingsLock`, as a host may restore a project from a thread of its own. */
    mutable std::mutex settingsLock;
    PanelSettings panel;
    juce::String refusalNote;
    juce::File toneFolder;
    /** A restored project's tone that did not load: saved again in its place until another tone is
        chosen. */
    std::optional<Tone> keptTone;

    // What the audio thread reads of the panel. The factors start as those of the dB defaults, so that
    // nothing plays with gains the panel does not show.
    std::atomic<int> ampState{panel.ampState};
    std::atomic<int> ampChannel{panel.ampChannel};
    std::atomic<float> cleanGainLinear{decibelToLinear(panel.cleanGainDb)};
    std::atomic<float> leadGainLinear{decibelToLinear(panel.leadGainDb)};
    std::atomic<float> masterLinear{decibelToLinear(panel.masterDb)};

    FourBandEq equaliser;
    ModelPlayer player{*this};
    juce::ChangeBroadcaster changes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessor)
};
