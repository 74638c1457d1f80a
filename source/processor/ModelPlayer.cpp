#include "ModelPlayer.h"

#include "../model/ModelFile.h"
#include "../model/ModelReader.h"
#include "PanelSettings.h"
#include "ProcessingSuspension.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
juce::Result channelsRefusal(const char* key, int needed, int available, const char* direction)
{
    if (needed <= available)
        return juce::Result::ok();
    return juce::Result::fail("has \"" + juce::String(key) + "\": " + juce::String(needed) +
                              ", but the track has " + juce::String(available) + " " + direction +
                              " channel" + (available == 1 ? "" : "s"));
}

// The swaps under suspension must move, not copy: a copy would allocate and take as long as a build.
static_assert(std::is_nothrow_move_constructible_v<WaveNetModel> &&
              std::is_nothrow_move_assignable_v<WaveNetModel>);
static_assert(std::is_nothrow_move_constructible_v<LayerArrayModel> &&
              std::is_nothrow_move_assignable_v<LayerArrayModel>);

} // namespace

// A capture's output at the panel's defaults for silence, then for a hard-picked chord of the low strings:
// more than loudestOutput is no amp but weights or a head scale out of all measure, which would play as
// noise, or be silenced block after block.
juce::Result ModelPlayer::refusalOfLoudness(LayerArrayModel& settled) const
{
    constexpr int probeLength = 12000;
    constexpr int silent = 256;
    const float gain = PanelSettings::linearOf(PanelSettings::defaultGainDb);
    const float master = PanelSettings::linearOf(PanelSettings::defaultMasterDb);
    std::vector<float> probe(probeLength, 0.0f), played(probeLength);
    for (int i = silent; i < probeLength; ++i)
    {
        const double t = (i - silent) / ModelLimits::captureSampleRate, tau = 6.283185307179586 * t;
        const double chord = std::sin(82.41 * tau) + std::sin(123.47 * tau) + std::sin(164.81 * tau);
        probe[static_cast<std::size_t>(i)] = static_cast<float>(gain * 0.4 * chord * std::exp(-4.0 * t));
    }
    for (int done = 0; done < probeLength; done += runLength)
        settled.process(probe.data() + done, played.data() + done, std::min(runLength, probeLength - done));

    const auto tooLoud = [&](int from, int to, const char* what)
    {
        float peak = 0.0f;
        for (int i = from; i < to; ++i)
        {
            const float sample = master * played[static_cast<std::size_t>(i)];
            if (!std::isfinite(sample))
                return juce::Result::fail(juce::String("answers ") + what +
                                          " at the panel's defaults with values that are not finite (weights "
                                          "or a head scale far too large)");
            peak = std::max(peak, std::abs(sample));
        }
        if (peak <= loudestOutput)
            return juce::Result::ok();
        return juce::Result::fail(juce::String("answers ") + what +
                                  " at the panel's defaults with a peak of " + juce::String(peak, 3, true) +
                                  ", more than the " + juce::String(loudestOutput, 0) +
                                  " (+40 dB) a capture may play (weights or a head scale far too large)");
    };
    if (const auto silence = tooLoud(0, silent, "silence"); silence.failed())
        return silence;
    return tooLoud(silent, probeLength, "a guitar");
}

ModelPlayer::ModelPlayer(juce::AudioProcessor& hostProcessor, ModelFollower& modelFollower)
    : host(hostProcessor), follower(modelFollower)
{
    network.prepare(runLength);
}

juce::Result ModelPlayer::loadBuiltIn(int channel)
{
    const std::lock_guard<std::mutex> lock(loading);
    const char* text = channel == 0 ? BinaryData::ridod_fullD_p0153_json : BinaryData::ridod_clean_p0088_json;
    Tone builtIn;
    builtIn.builtInChannel = channel == 0 ? 0 : 1;
    return load(ModelReader(juce::var(juce::String(text))), std::move(builtIn));
}

juce::Result ModelPlayer::loadFile(const juce::File& file)
{
    Tone chosen;
    chosen.fromFile = true;
    chosen.file = file;
    return loadTone(chosen);
}

juce::Result ModelPlayer::loadTone(const Tone& wanted)
{
    if (!wanted.fromFile)
        return loadBuiltIn(wanted.builtInChannel);
    const std::lock_guard<std::mutex> lock(loading);
    try
    {
        Tone next = wanted;
        next.savedCopy = false;
        next.content.clear();
        const auto read = ModelFile::read(wanted.file, next.content);
        // The file plays when it still holds what was saved (or nothing was saved); otherwise the saved
        // bytes do, so that a project plays the same amp wherever it is opened.
        if (read.failed() || (!wanted.content.empty() && next.content != wanted.content))
        {
            if (wanted.content.empty())
                return read;
            next.content = wanted.content;
            next.savedCopy = true;
        }
        const auto reader = ModelReader::fromFileBytes(next.content);
        return load(reader, std::move(next));
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail("needs more memory than is left");
    }
}

Tone ModelPlayer::playing() const
{
    const std::lock_guard<std::mutex> lock(loading);
    return tone;
}

double ModelPlayer::sampleRate() const
{
    const std::lock_guard<std::mutex> lock(loading);
    return facts.sampleRate;
}

bool ModelPlayer::playsCapture() const
{
    const std::lock_guard<std::mutex> lock(loading);
    return playingCapture;
}

void ModelPlayer::prepare(int maximumBlockSize)
{
    const std::lock_guard<std::mutex> lock(loading);
    runLength = std::max(maximumBlockSize, shortestRun);
    network.prepare(runLength);
    capture.prepare(runLength);
    // No callback runs: the stages follow at once.
    follower.prepareFor(facts);
    follower.takeUp();
    follower.followed();
}

juce::Result ModelPlayer::load(const ModelReader& reader, Tone next)
{
    // Reading and building come before the swap, so memory that runs out leaves the running model. (The
    // networks' own refusals are the reader's checks, which come first.)
    try
    {
        if (const auto verdict = reader.check(); verdict.failed())
            return verdict;
        return reader.isCapture() ? installCapture(reader, std::move(next))
                                  : install(reader, std::move(next));
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail("needs more memory than is left");
    }
}

juce::Result ModelPlayer::install(const ModelReader& reader, Tone next)
{
    // The network reads and writes the buffer's channels by number: a model that needs more than the track
    // has would play nothing at all.
    if (const auto refusal =
            channelsRefusal("input_channels", reader.inputChannels, host.getTotalNumInputChannels(), "input");
        refusal.failed())
        return refusal;
    if (const auto refusal = channelsRefusal("output_channels", reader.outputChannels,
                                             host.getTotalNumOutputChannels(), "output");
        refusal.failed())
        return refusal;

    WaveNetModel built{"linear", {1}};
    built.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels, reader.filterWidth,
                    reader.activation, reader.dilations, reader.levelAdjust);
    reader.loadVariables(built);
    built.prepare(runLength);
    LayerArrayModel released;
    swapIn(built, released, false, next, {reader.sampleRate, std::nullopt});
    return juce::Result::ok(); // the previous networks go with built and released, outside the suspension
}

juce::Result ModelPlayer::installCapture(const ModelReader& reader, Tone next)
{
    LayerArrayModel built;
    built.setParams(reader.layerArrays, reader.captureWeights);
    built.prepare(runLength);
    // The chain's gain and master at the panel's defaults undone inside the network: there the chain plays
    // what the capture's network plays on the raw input, and the gain knob drives it from there.
    built.foldGains(1.0f / PanelSettings::linearOf(PanelSettings::defaultGainDb),
                    1.0f / PanelSettings::linearOf(PanelSettings::defaultMasterDb));

    // A capture whose biases answer silence with an offset would start with a step from zero: it starts
    // from what silence leaves in its memories instead. The trainer's captures settle within about 4,100
    // samples; the bound keeps a hostile file's receptive field from stalling the loading thread (every
    // shape within the work budget runs at least twice as fast as real time at 48 kHz).
    const int settling = std::min(built.receptiveField(), longestSettling);
    std::vector<float> silence(static_cast<std::size_t>(runLength), 0.0f), ignored(silence.size());
    const auto settle = [&]
    {
        for (int done = 0; done < settling; done += runLength)
            built.process(silence.data(), ignored.data(), std::min(runLength, settling - done));
    };
    settle();
    if (const auto refusal = refusalOfLoudness(built); refusal.failed())
        return refusal;
    // The probe's memories are gone after as much silence again as settled the network.
    settle();

    WaveNetModel released{"linear", {1}};
    swapIn(released, built, true, next, {reader.sampleRate, reader.loudness});
    return juce::Result::ok();
}

void ModelPlayer::swapIn(WaveNetModel& built, LayerArrayModel& builtCapture, bool isCapture, Tone& next,
                         const ModelFacts& model)
{
    follower.prepareFor(model);
    {
        const ProcessingSuspension suspension(host);
        std::swap(network, built);
        std::swap(capture, builtCapture);
        playingCapture = isCapture;
        follower.takeUp();
    }
    std::swap(tone, next);
    facts = model;
    follower.followed();
}

void ModelPlayer::process(juce::AudioBuffer<float>& buffer, int numSamples)
{
    // A load refuses a model that needs more channels than the layout has, but the host may change the
    // layout afterwards: a model that reads or writes more channels than the buffer holds would reach past
    // its channel array, and is silent here instead. A capture is mono in and out.
    const int numChannels = buffer.getNumChannels();
    if (playingCapture && numChannels > 0)
        capture.process(buffer.getReadPointer(0), buffer.getWritePointer(0), numSamples);
    else if (!playingCapture && network.getInputChannels() <= numChannels &&
             network.getOutputChannels() <= numChannels)
    {
        float* const* channels = buffer.getArrayOfWritePointers();
        network.process(channels, channels, numSamples);
    }
    else
        buffer.clear();
}
