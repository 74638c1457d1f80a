#pragma once

#include "../cabinet/Cabinet.h"
#include "../rate/RateBridge.h"
#include "../tone/FourBandEq.h"
#include "AmpControls.h"
#include "DryDelay.h"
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
class RoziVudIrAudioProcessor : public juce::AudioProcessor, public AmpControls, private ModelFollower
{
  public:
    /** Host thread (through the wrapper's factory): stereo buses, panel defaults, the clean channel's
        built-in model. */
    RoziVudIrAudioProcessor();
    ~RoziVudIrAudioProcessor() override;

    /** Any thread: "Korvalin". */
    const juce::String getName() const override;

    /** Host thread, outside the audio callback: the chain runs at the playing model's rate, with the rate
        bridge between it and the host's rate when they differ, whose delay becomes the reported latency.
        Sizes the network's work areas for the chain's runs (never shorter than ModelPlayer::shortestRun),
        designs the tone stack and fits the cabinet for the model's rate. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;

    /** Host thread, outside the audio callback: nothing to release. */
    void releaseResources() override;

    /** Audio thread, inside the callback lock. Allocates nothing. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    /** Audio thread, while the host bypasses the plug-in: the input passes on unchanged, delayed by the
        reported latency. */
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;

    /** Any thread: the cabinet's length while one plays, else 0; no MIDI in or out, not a MIDI effect. */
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

    /** The level a capture is brought to when the normalise switch is on, in the unit of its "loudness"
        figure: the rms in dB of its output for the format's reference signal. The format's own players
        bring captures to the same level, so a capture sounds as loud here as it does there. */
    static constexpr double normalisedLoudnessDb = -18.0;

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
    StatusLine toneLine() const override;
    juce::File lastToneFolder() const override;
    juce::Result loadCabinetFile(juce::File file) override;
    StatusLine cabinetLine() const override;
    juce::File lastCabinetFolder() const override;
    juce::ChangeBroadcaster& amplifierChanges() override { return changes; }

    /** Any thread: the owner of the playing model (what plays, its rate). */
    const ModelPlayer& getModelPlayer() const noexcept { return player; }

  private:
    /** Audio thread: the stages from the tone stack to the level factor over the chain's buffer at the
        model's rate. */
    void runChain(juce::AudioBuffer<float>& chain);
    /** Audio thread: channel 0 of the buffer onto its channels from `from` on. */
    static void copyFirstChannel(juce::AudioBuffer<float>& buffer, int from);

    // The stages that follow the model do so at each load, and each prepare (ModelFollower): a bridge for
    // the host's rate and the model's is built beside the running one and swapped in with the tone stack's
    // splits and the level of captures; then the cabinet is fitted to the chain's rate and the latency
    // reported.
    void prepareFor(const ModelFacts& model) override;
    void takeUp() noexcept override;
    void followed() override;
    /** Any thread: the channels the chain writes: the layout's, at most a stereo cabinet's two. */
    int bridgedChannels() const;

    /** Message thread, or a host's thread that restores a project: what applyPanel does, the host not told.
     */
    void setPanel(const PanelSettings& settings);

    /** Any thread but the audio thread: the cabinet switch as the settings have it, and the tail it gives. */
    void followCabinetSwitch(int cabinetOn);

    /** Any thread: the factor that brings a capture of this loudness to normalisedLoudnessDb when the
        normalise switch is on; 1 otherwise, and for a model that states no loudness. */
    static float normalisingFactor(int normalise, const std::optional<double>& loudness);

    /** Message thread: tells the host, through its wrapper, that what getStateInformation saves changed
        (the panel's doing; a restore is the host's own). */
    void tellHostTheProjectChanged();

    /** The settings as the message thread knows them, and what the tone line adds to what plays. Guarded by
        `settingsLock`, as a host may restore a project from a thread of its own. */
    mutable std::mutex settingsLock;
    PanelSettings panel;
    juce::String refusalNote;
    juce::File toneFolder;
    /** A restored project's tone that did not load: saved again in its place until another tone is
        chosen. */
    std::optional<Tone> keptTone;
    juce::File cabinetFile;
    juce::File cabinetFolder;
    juce::String cabinetNote;

    // What the audio thread reads of the panel. The factors start as those of the dB defaults, so that
    // nothing plays with gains the panel does not show.
    std::atomic<int> ampState{panel.ampState};
    std::atomic<int> ampChannel{panel.ampChannel};
    std::atomic<float> cleanGainLinear{decibelToLinear(panel.cleanGainDb)};
    std::atomic<float> leadGainLinear{decibelToLinear(panel.leadGainDb)};
    std::atomic<float> masterLinear{decibelToLinear(panel.masterDb)};
    std::atomic<float> normaliseLinear{1.0f};

    FourBandEq equaliser;
    ModelPlayer player{*this, *this};
    /** Held by every operation on the cabinet off the audio thread: the panel's, a restore's, a prepare's. */
    mutable std::mutex cabinetLock;
    Cabinet cabinet;
    std::unique_ptr<RateBridge> bridge = std::make_unique<RateBridge>();
    /** Made ready by prepareFor; after the swap, the bridge it replaced, freed off the audio thread. */
    std::unique_ptr<RateBridge> nextBridge;
    /** The input as it passes while the amplifier is off or bypassed: delayed by the latency. */
    std::unique_ptr<DryDelay> dryDelay = std::make_unique<DryDelay>(), nextDryDelay;
    /** What a bridge is made for; the bridge is made anew only when that changes. */
    struct Bridging
    {
        double hostRate, modelRate;
        int blockSize, channels;
        bool operator==(const Bridging& other) const noexcept
        {
            return hostRate == other.hostRate && modelRate == other.modelRate &&
                   blockSize == other.blockSize && channels == other.channels;
        }
    };
    Bridging bridged{0.0, 0.0, 0, 0}, nextBridged{0.0, 0.0, 0, 0};
    double chainRate = FourBandEq::defaultSampleRate;
    double nextChainRate = FourBandEq::defaultSampleRate;
    /** The playing model's loudness, the normalise switch and the factor they give, under levelLock: a
        load sets the one, the panel the other. */
    mutable std::mutex levelLock;
    std::optional<double> loudness, nextLoudness;
    int normaliseSwitch = 0;
    /** Set while prepareToPlay runs: the cabinet is then prepared afresh rather than crossfaded. */
    bool preparing = false;
    double hostRate = FourBandEq::defaultSampleRate;
    int hostBlockSize = 512;
    std::atomic<double> tailSeconds{0.0};
    juce::ChangeBroadcaster changes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessor)
};
