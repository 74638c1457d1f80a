/*
 * Carries audio from the host's sample rate to the model's and back, so that each block of host
 * samples fed in yields exactly as many out. prepare makes one mono converter towards the model
 * and one of outputChannels back, then measures how far their output can trail the input. That lag
 * becomes the latency, and as many frames of silence are queued in pending ahead of the converted
 * stream. For each block, toModelRate fills the first model channel, and fromModelRate converts
 * the model channels back, appends them to pending and takes the block's frames from its front.
 */
#include "RateBridge.h"

#include "ZitaConverter.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace
{
bool isPositiveRate(double rate)
{
    // A NaN fails the comparison, and isfinite turns away infinity.
    return rate > 0.0 && std::isfinite(rate);
}

/** Host samples over which the converters' counts repeat: the host's side of the rates' smallest whole
    ratio, for whole rates whose pattern repeats within two seconds; otherwise two seconds, in which the lag
    has met its largest value or come within a sample of it. */
struct Pattern
{
    long long length;
    bool repeats;
};

Pattern patternOf(double hostRate, double modelRate)
{
    const long long twoSeconds = static_cast<long long>(std::ceil(2.0 * hostRate));
    if (hostRate == std::floor(hostRate) && modelRate == std::floor(modelRate) && hostRate < 1e9 &&
        modelRate < 1e9)
    {
        // The bound of 1e9 keeps these casts in range. For 48000 and 44100 the divisor is 300, so
        // the counts repeat every 160 host samples, against 147 at the model's rate.
        const auto host = static_cast<long long>(hostRate), model = static_cast<long long>(modelRate);
        const long long period = host / std::gcd(host, model);
        if (period <= twoSeconds)
            return {period, true};
    }
    return {twoSeconds, false};
}

juce::String hertz(double rate)
{
    return juce::String(rate, rate == std::floor(rate) ? 0 : 3) + " Hz";
}
} // namespace

RateBridge::RateBridge() = default;
RateBridge::~RateBridge() = default;

RateBridge::ConverterMaker RateBridge::zitaConverters()
{
    return [](double inputRate, double outputRate, int channels) -> std::unique_ptr<RateConverter>
    { return ZitaConverter::make(inputRate, outputRate, channels); };
}

// Allocates and runs the measurement, so it belongs outside the audio callback. The old converters
// go first and both new ones must exist before either is kept, so a failure leaves none behind and
// a latency of 0.
juce::Result RateBridge::prepare(double hostRate, double modelRate, int maxBlock, int outputs,
                                 const ConverterMaker& makeConverter)
{
    down.reset();
    up.reset();
    outputChannels = juce::jlimit(1, maxOutputChannels, outputs);
    maxBlockSize = std::max(maxBlock, 1);
    maxChainSamples = maxBlockSize;
    latency = 0;
    pendingCount = 0;
    owed = 0;

    if (outputs < 1 || outputs > maxOutputChannels)
        return juce::Result::fail("outputChannels " + juce::String(outputs) + ": the chain writes 1 or " +
                                  juce::String(maxOutputChannels) + " channels");
    if (!isPositiveRate(hostRate))
        return juce::Result::fail("the host's rate " + juce::String(hostRate) + " is not a positive rate");
    if (!isPositiveRate(modelRate))
        return juce::Result::fail("the model's rate " + juce::String(modelRate) + " is not a positive rate");
    // Equal rates need no converters and add no latency. toModelRate and fromModelRate dereference
    // the converters, so they must not be called in this state.
    if (hostRate == modelRate)
        return juce::Result::ok();

    auto toModel = makeConverter(hostRate, modelRate, 1);
    auto toHost = makeConverter(modelRate, hostRate, outputChannels);
    if (toModel == nullptr || toHost == nullptr)
        return juce::Result::fail("no converter between the host's rate of " + hertz(hostRate) +
                                  " and the model's rate of " + hertz(modelRate) +
                                  ": they lie too far apart");
    down = std::move(toModel);
    up = std::move(toHost);

    const Lag lag = measureLag(hostRate, modelRate);
    latency = lag.behind;
    const int modelRoom = down->maxOutputs(maxBlockSize);
    maxChainSamples = modelRoom;
    // Between calls pending holds at most latency + lag.ahead frames; one block's conversion comes
    // on top, and the rest leaves room for padding up to a full block.
    const int pendingRoom = latency + lag.ahead + maxBlockSize + up->maxOutputs(modelRoom);
    const auto channels = static_cast<size_t>(outputChannels);
    // modelChannels points into this storage, so the pointers are set again after each assign.
    modelSamples.assign(channels * static_cast<size_t>(modelRoom), 0.0f);
    for (size_t c = 0; c < channels; ++c)
        modelChannels[c] = modelSamples.data() + c * static_cast<size_t>(modelRoom);
    interleaved.assign(outputChannels > 1 ? modelSamples.size() : 0, 0.0f);
    // The output starts with latency frames of silence, then the converted stream.
    pending.assign(channels * static_cast<size_t>(pendingRoom), 0.0f);
    pendingCount = latency;
    return juce::Result::ok();
}

// Feeds silence one host sample at a time, so the lag is seen at every point where a block could
// end. If 100 samples in have given 70 out, behind is at least 30.
RateBridge::Lag RateBridge::measureLag(double hostRate, double modelRate)
{
    const Pattern pattern = patternOf(hostRate, modelRate);
    const auto channels = static_cast<size_t>(outputChannels);
    const int modelRoom = down->maxOutputs(1);
    std::vector<float> model(static_cast<size_t>(modelRoom));
    const std::vector<float> silence(channels * static_cast<size_t>(modelRoom), 0.0f);
    std::vector<float> host(channels * static_cast<size_t>(up->maxOutputs(modelRoom)));
    const float zero = 0.0f;
    long long produced = 0;
    Lag lag{0, 0};
    // Twice the pattern and the filters' start (the first pass may still meet the primed history), and at
    // least a second, in which converters whose output comes in blocks meet their whole cycle too.
    const long long steps = std::max(2 * pattern.length + 4096, static_cast<long long>(std::ceil(hostRate)));
    for (long long fed = 1; fed <= steps; ++fed)
    {
        const int modelCount = down->process(&zero, 1, model.data());
        produced += up->process(silence.data(), modelCount, host.data());
        lag.behind = std::max(lag.behind, static_cast<int>(fed - produced));
        lag.ahead = std::max(lag.ahead, static_cast<int>(produced - fed));
    }
    // A pattern that does not repeat within the stretch measured can still come a sample closer.
    if (!pattern.repeats)
        ++lag.behind;
    // The measurement has advanced both converters; the real stream must start from the state it
    // started from, or the latency would not match.
    down->reset();
    up->reset();
    return lag;
}

// Takes at most the prepared maxBlock samples and returns the count to pass on as modelCount. Only
// channel 0 is written, so with two output channels the caller fills the second before
// fromModelRate reads it.
int RateBridge::toModelRate(const float* input, int count) noexcept
{
    return down->process(input, count, modelChannels[0]);
}

void RateBridge::fromModelRate(int modelCount, juce::AudioBuffer<float>& block, int start, int count) noexcept
{
    const auto channels = static_cast<size_t>(outputChannels);
    const float* model = modelChannels[0];
    if (channels > 1)
    {
        // The converter takes frames, with the channels of one instant side by side; a single
        // channel needs no such copy.
        for (size_t i = 0; i < static_cast<size_t>(modelCount); ++i)
            for (size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = modelChannels[c][i];
        model = interleaved.data();
    }
    float* fresh = pending.data() + static_cast<size_t>(pendingCount) * channels;
    int produced = up->process(model, modelCount, fresh);
    // Frames already replaced by silence are dropped when they arrive late, over several calls if
    // need be, which keeps the delay at the reported latency.
    if (owed > 0)
    {
        const int dropped = std::min(owed, produced);
        std::memmove(fresh, fresh + static_cast<size_t>(dropped) * channels,
                     static_cast<size_t>(produced - dropped) * channels * sizeof(float));
        owed -= dropped;
        produced -= dropped;
    }
    pendingCount += produced;
    if (pendingCount < count)
    {
        jassertfalse; // the converters fell further behind than the latency measured in prepare
        std::fill(pending.data() + static_cast<size_t>(pendingCount) * channels,
                  pending.data() + static_cast<size_t>(count) * channels, 0.0f);
        // With 60 frames pending for a block of 64, 4 silent ones are added and owed becomes 4, so
        // the next 4 converted frames are discarded.
        owed += count - pendingCount;
        pendingCount = count;
    }

    // Channels of the block beyond outputChannels are left untouched.
    const auto written = static_cast<size_t>(std::min(outputChannels, block.getNumChannels()));
    for (size_t c = 0; c < written; ++c)
    {
        float* out = block.getWritePointer(static_cast<int>(c), start);
        for (size_t i = 0; i < static_cast<size_t>(count); ++i)
            out[i] = pending[i * channels + c];
    }
    // The remainder moves to the front for the next block; the ranges may overlap, hence memmove.
    // The padding above ensures pendingCount is at least count here.
    std::memmove(pending.data(), pending.data() + static_cast<size_t>(count) * channels,
                 static_cast<size_t>(pendingCount - count) * channels * sizeof(float));
    pendingCount -= count;
}
