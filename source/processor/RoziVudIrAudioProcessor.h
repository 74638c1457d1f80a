#pragma once

#include "../model/ModelLimits.h"
#include "../tone/FourBandEq.h"
#include "LayerArrayModel.h"
#include "WaveNetModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class ModelReader;

/** The object the host talks to: buses, the panel's control values and the audio callback.

    The editor writes the public fields directly. The values the audio thread reads (power, channel
    and the three linear factors) are relaxed atomics, written without the callback lock.
*/
class RoziVudIrAudioProcessor : public juce::AudioProcessor
{
  public:
    /** Host thread (through the wrapper's factory): stereo buses, panel defaults, no model. */
    RoziVudIrAudioProcessor();
    ~RoziVudIrAudioProcessor() override;

    /** Any thread: "Korvalin". */
    const juce::String getName() const override;

    /** Host thread, outside the audio callback: sizes the networks' work areas for the host's blocks, and
        never for runs shorter than shortestRun, whatever the host declared. The sample rate is not used:
        the networks know none and the equaliser always works as at 44100 Hz. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;

    /** The shortest run the networks are prepared for. They work on runs of at most the prepared length,
        and a host that declares tiny blocks and then sends longer ones would otherwise have them run sample
        by sample, an order of magnitude slower. The engine's own longest run (both networks use it). */
    static constexpr int shortestRun = LayerArrayModel::runLength;

    /** Any thread: the length the network's work areas were last prepared for. */
    int getPreparedRunLength() const noexcept { return preparedRunLength; }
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

    /** Message thread: a new amp panel, which loads the running model; the framework owns it. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    /** Host thread: one unnamed program, and no state is saved or restored. */
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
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

    /** Message thread: hands the active channel's bass, middle and treble and the presence to the
        equaliser and records the presence. */
    void setEqualiser(float bass, float middle, float treble, float presence);

    /** Message thread: loads the built-in model of the current channel (lead for channel 0, clean
        otherwise). The new network is built beside the running one, and audio processing is suspended
        only while the two are swapped. */
    juce::Result loadBuiltInModel();

    /** Message thread: loads a model file the user chose, in our own format or a captured amp's (.nam),
        told by its keys. A file that is not a usable model, one that needs more input or output channels
        than the current layout has, and one the memory left cannot hold are refused with the reason, and
        the running model keeps playing. A capture is folded so that at the panel's defaults (tone flat,
        gain 10 dB, master -12 dB) the chain plays what its network plays on the raw input, and it starts
        settled, as after silence over its receptive field (at most longestSettling samples). Leaves the
        user-tone fields to the caller. */
    juce::Result loadToneFile(juce::File file);

    /** Any thread: the rate the running model was made for, in Hz: 44100 for ours, a capture's
        "sample_rate" (48000 when the file states none). The processor does not resample. */
    double getModelSampleRate() const noexcept { return modelSampleRate; }

    /** The most samples of silence a capture is run on to settle before it plays: half a second at
        48 kHz. */
    static constexpr int longestSettling = 24000;

    /** The panel's gain and master defaults, in dB. */
    static constexpr float defaultGainDb = 10.0f;
    static constexpr float defaultMasterDb = -12.0f;

    std::atomic<int> ampState{1};   // 1 = on
    std::atomic<int> ampChannel{1}; // 1 = clean, 0 = lead
    int userToneLoaded = 0;
    juce::File userToneFile;
    juce::String userToneName;
    float presenceDb = 0.0f;
    float cleanBassDb = 0.0f;
    float cleanMiddleDb = 0.0f;
    float cleanTrebleDb = 0.0f;
    float cleanGainDb = defaultGainDb;
    float leadBassDb = 0.0f;
    float leadMiddleDb = 0.0f;
    float leadTrebleDb = 0.0f;
    float leadGainDb = defaultGainDb;
    float masterDb = defaultMasterDb;
    WaveNetModel network{"linear", {1}};
    /** A captured amp's network, which runs instead of network while playingCapture is set. */
    LayerArrayModel capture;
    /** Written only while processing is suspended. */
    bool playingCapture = false;
    FourBandEq equaliser;
    // The factors of the dB fields from the start, so that no load plays with gains the panel does not show.
    std::atomic<float> cleanGainLinear{decibelToLinear(cleanGainDb)};
    std::atomic<float> leadGainLinear{decibelToLinear(leadGainDb)};
    std::atomic<float> masterLinear{decibelToLinear(masterDb)};

  private:
    int preparedRunLength = shortestRun;
    double modelSampleRate = ModelLimits::ownFormatSampleRate;

    /** Audio thread: the chain that runs over the buffer while the amplifier is on. */
    void processSignalChain(juce::AudioBuffer<float>& buffer);

    /** Message thread: builds a network from a description that passed its checks and swaps it in. */
    juce::Result install(const ModelReader& reader);
    /** Message thread: install's part for a capture. */
    void installCapture(const ModelReader& reader);

    /** Message thread: runs a load, refusing it when memory runs out. */
    template <typename Load>
    juce::Result refusingWhatDoesNotFit(Load load);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessor)
};
