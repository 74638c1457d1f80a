#pragma once

#include "RateConverter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

/** Runs a chain at its model's rate between host blocks at the host's rate: channel 0 of each host block is
    converted to the model's rate, the chain runs on the samples that gives (one channel in, one or two
    out), and its output is converted back and handed to the host at exactly the host's block length.

    The output trails the input by a constant number of host samples, getLatencySamples(), which is what the
    processor reports to the host. The converters leave the signal where it was in time and hold their
    output back until their filters have the input they need; prepare measures the most host samples by
    which that output falls behind the input (feeding single samples over the whole pattern of the two
    rates' grids) and starts the output with that many samples of silence, so that the signal comes out
    exactly that late, whatever the fraction of a sample the filters' delay came to. At equal rates there
    is no converter in the path: the chain runs on the host's own samples, bit for bit, and the latency is 0.

    The output does not depend on how the host cuts its blocks, nor on how long they are: blocks longer
    than the prepared maximum are run in pieces of that length. Everything is allocated in prepare; process
    allocates, locks and logs nothing. */
class RateBridge
{
  public:
    /** Makes a converter of channels channels from inputRate to outputRate, or none when it cannot. */
    using ConverterMaker =
        std::function<std::unique_ptr<RateConverter>(double inputRate, double outputRate, int channels)>;

    /** The most channels the chain writes: a stereo cabinet. */
    static constexpr int maxOutputChannels = 2;

    /** Any thread: a bridge that passes the host's samples to the chain, as at equal rates, in whole
        blocks, with one output channel. */
    RateBridge();
    /** Off the audio thread: the converters free their memory and take zita-resampler's lock on its table
        of filters. */
    ~RateBridge();

    /** Off the audio thread (the host's prepare, or a model load), never while process runs: makes the
        bridge from host blocks of at most maxBlockSize samples at hostRate to a chain at modelRate that
        writes outputChannels channels (1 or 2). Converters come from makeConverter (zita-resampler's
        unless a benchmark measures another library). Refuses rates it cannot convert between, naming them;
        the bridge then passes the host's samples to the chain at the host's rate, with latency 0. */
    juce::Result prepare(double hostRate, double modelRate, int maxBlockSize, int outputChannels,
                         const ConverterMaker& makeConverter = zitaConverters());

    /** Any thread, after prepare: the host samples by which the output trails the input. */
    int getLatencySamples() const noexcept { return latency; }
    /** Any thread, after prepare: whether converters are in the path (the rates differ). */
    bool isResampling() const noexcept { return down != nullptr; }
    /** Any thread, after prepare: the most samples one run of the chain gets. */
    int getMaxChainSamples() const noexcept { return maxChainSamples; }
    /** Any thread, after prepare: the channels the chain writes. */
    int getOutputChannels() const noexcept { return outputChannels; }

    /** Any thread: the maker of zita-resampler's converters, with the bridge's filter. */
    static ConverterMaker zitaConverters();

    /** Audio thread: converts channel 0 of block to the model's rate, calls chain (a callable taking a
        juce::AudioBuffer<float>&) on the result, and writes the chain's output, converted back, over
        channels 0 .. getOutputChannels() - 1 of block (those it has); other channels are left alone.

        The chain gets a buffer of getOutputChannels() channels and 1 to getMaxChainSamples() samples:
        channel 0 holds its input, the others nothing it may use, and it writes every channel in place.
        At equal rates that buffer is the host's own block (or a piece of it), with as many of those
        channels as the block has. The chain is called zero or more times per block. */
    template <typename Chain>
    void process(juce::AudioBuffer<float>& block, Chain&& chain)
    {
        const int total = block.getNumSamples();
        const int hostChannels = block.getNumChannels();
        if (hostChannels == 0)
            return;
        const int pieceLength = maxBlockSize > 0 ? maxBlockSize : total;
        for (int start = 0; start < total; start += pieceLength)
        {
            const int count = std::min(pieceLength, total - start);
            if (down == nullptr)
            {
                juce::AudioBuffer<float> piece(block.getArrayOfWritePointers(),
                                               std::min(hostChannels, outputChannels), start, count);
                chain(piece);
                continue;
            }
            const int modelCount = toModelRate(block.getReadPointer(0, start), count);
            if (modelCount > 0)
            {
                juce::AudioBuffer<float> piece(modelChannels.data(), outputChannels, modelCount);
                chain(piece);
            }
            fromModelRate(modelCount, block, start, count);
        }
    }

  private:
    /** Audio thread: the model-rate samples that count host samples complete, into channel 0 of the model
        buffer; returns how many. */
    int toModelRate(const float* input, int count) noexcept;
    /** Audio thread: converts modelCount samples of the model channels back, and writes count host samples
        from start on. */
    void fromModelRate(int modelCount, juce::AudioBuffer<float>& block, int start, int count) noexcept;

    /** How far the converters' output falls behind their input, and runs ahead of it, in host samples. */
    struct Lag
    {
        int behind;
        int ahead;
    };
    /** Off the audio thread: feeds the converters single zeros over the whole pattern of the rates' grids
        and returns the most their output falls behind, and runs ahead of, the samples fed in. */
    Lag measureLag(double hostRate, double modelRate);

    /** The host's channel 0 to the model's rate, and the chain's channels, side by side, back. */
    std::unique_ptr<RateConverter> down;
    std::unique_ptr<RateConverter> up;
    int outputChannels = 1;
    int maxBlockSize = 0;
    int maxChainSamples = 0;
    int latency = 0;

    /** The chain's channels at the model's rate, one after the other, and side by side for the way back. */
    std::vector<float> modelSamples;
    std::array<float*, maxOutputChannels> modelChannels{};
    std::vector<float> interleaved;
    /** Frames converted back but not yet handed to the host, channels side by side; they begin as latency
        frames of silence. */
    std::vector<float> pending;
    int pendingCount = 0;
    /** Frames converted back later than the latency allows, which are dropped when they come; only a
        converter that breaks its contract makes any. */
    int owed = 0;

    JUCE_DECLARE_NON_COPYABLE(RateBridge)
};
