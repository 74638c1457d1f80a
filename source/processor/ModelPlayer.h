#pragma once

#include "../model/ModelLimits.h"
#include "LayerArrayModel.h"
#include "Tone.h"
#include "WaveNetModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <optional>

class ModelReader;

/** What the chain around a model needs to know of it. */
struct ModelFacts
{
    /** The rate it was made for, in Hz. */
    double sampleRate;
    /** A capture's "loudness" (its metadata's rms in dB on the format's reference signal), when stated. */
    std::optional<double> loudness;
};

/** What swaps in with a model: the stages of the chain that follow it (the rate bridge, the tone stack's
    splits, the cabinet, the level of captures). A load calls them on its own thread, in this order. */
class ModelFollower
{
  public:
    virtual ~ModelFollower() = default;
    /** Loading thread, before the swap, beside the running chain: makes ready what the chain needs to play
        this model. May allocate. */
    virtual void prepareFor(const ModelFacts& model) = 0;
    /** Loading thread, while processing is suspended: takes up what prepareFor made ready. */
    virtual void takeUp() noexcept = 0;
    /** Loading thread, after processing resumed: what may follow the swap (a crossfade, the latency). */
    virtual void followed() = 0;
};

/** Owns the network that plays and every load that replaces it: which built-in model a channel gets,
    reading and checking a model through source/model, folding a capture's gains, settling it on silence,
    and swapping it in with processing suspended only for the swap itself.

    Loads run on any thread but the audio thread (the message thread, or a host's thread that restores a
    project); two at once take turns. Everything a load needs is read and built beside the running network,
    which plays on meanwhile; a refused load leaves it playing. */
class ModelPlayer
{
  public:
    /** Message thread: plays nothing until a model loads. `host` is suspended for each swap and says how
        many channels a model may read and write. */
    ModelPlayer(juce::AudioProcessor& host, ModelFollower& follower);

    /** Loading thread: the built-in model of a channel (0 lead, any other clean). */
    juce::Result loadBuiltIn(int channel);

    /** Loading thread: a model file, in our own format or a captured amp's (.nam), told by its keys. A file
        that is not a usable model, one that needs more input or output channels than the host's layout
        has, and one the memory left cannot hold are refused with the reason. */
    juce::Result loadFile(const juce::File& file);

    /** Loading thread: a tone as a saved project holds it: the file at its path if that still holds the
        same bytes, else the bytes themselves. */
    juce::Result loadTone(const Tone& tone);

    /** Any thread but the audio thread: what plays. */
    Tone playing() const;

    /** Any thread but the audio thread: the rate the playing model was made for, in Hz: 44100 for ours, a
        capture's "sample_rate" (48000 when the file states none). */
    double sampleRate() const;

    /** Any thread but the audio thread: whether a capture (.nam) plays. */
    bool playsCapture() const;

    /** Host's prepare thread, outside the audio callback: sizes the network's work areas for blocks of up
        to maximumBlockSize samples, and never for runs shorter than shortestRun, and has the follower follow
        the playing model again (the host's rate may have changed). */
    void prepare(int maximumBlockSize);

    /** Any thread: the length the networks were last prepared for. */
    int preparedRunLength() const noexcept { return runLength; }

    /** Audio thread: the network over channel 0 of the buffer (our own format: over as many channels as it
        reads and writes), in place. A model that needs more channels than the buffer has is silent.
        Allocates nothing. */
    void process(juce::AudioBuffer<float>& buffer, int numSamples);

    /** Audio thread: the playing model's level factor, 0 for none (our own format's "level_adjust"; a
        capture plays at its own level). */
    float levelAdjust() const noexcept { return playingCapture ? 0.0f : network.levelAdjust; }

    /** The shortest run the networks are prepared for. They work on runs of at most the prepared length,
        and a host that declares tiny blocks and then sends longer ones would otherwise have them run sample
        by sample, an order of magnitude slower. The engine's own longest run. */
    static constexpr int shortestRun = LayerArrayModel::runLength;

    /** The most samples of silence a capture is run on to settle before it plays: half a second at
        48 kHz. */
    static constexpr int longestSettling = 24000;

    /** The loudest a capture may play at the panel's defaults, for silence or a hard-picked chord: +40 dB
        over full scale, far beyond any amp. */
    static constexpr float loudestOutput = 100.0f;

  private:
    juce::Result load(const ModelReader& reader, Tone tone);
    juce::Result install(const ModelReader& reader, Tone tone);
    juce::Result installCapture(const ModelReader& reader, Tone tone);
    juce::Result refusalOfLoudness(LayerArrayModel& settled) const;
    void swapIn(WaveNetModel& built, LayerArrayModel& builtCapture, bool capture, Tone& tone,
                const ModelFacts& facts);

    juce::AudioProcessor& host;
    ModelFollower& follower;
    /** Held by a load from its start to its end, and by the readers of what plays. */
    mutable std::mutex loading;
    int runLength = shortestRun;

    // Changed only while processing is suspended.
    WaveNetModel network{"linear", {1}};
    LayerArrayModel capture;
    bool playingCapture = false;

    Tone tone;
    ModelFacts facts{ModelLimits::ownFormatSampleRate, std::nullopt};
};
