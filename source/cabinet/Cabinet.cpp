/*
 * Plays a mono signal through an impulse response, and swaps that response while audio runs
 * without a jump in the sound. Message-thread calls fit the response to the current rate, build a
 * voice from it and leave the voice in pending. process takes it from there, fades it in against
 * the voice it replaces, and pushes the old one onto retired for a later message-thread call to
 * free. Only prepare and the destructor touch the audio thread's own voices from outside, so
 * neither may overlap with process.
 */
#include "Cabinet.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

namespace
{
// The convolution's call length: the host's block as a power of two, within bounds where JUCE's
// partitioning stays efficient (shorter calls pay a whole transform each, longer ones gain little).
int convolutionBlockSize(int maximumBlockSize)
{
    // A block of 480 gives 512, 0 gives 32 and 2000 gives 1024; process splits longer blocks into
    // pieces of this size.
    return std::clamp(juce::nextPowerOfTwo(std::max(1, maximumBlockSize)), 32, 1024);
}
} // namespace

Cabinet::Cabinet()
{
    prepare(sampleRate, 512);
}

Cabinet::~Cabinet()
{
    // The voices are raw pointers, so they are deleted here, while the queue their convolvers were
    // built with still exists.
    deleteVoices();
}

void Cabinet::deleteVoices()
{
    delete pending.exchange(nullptr, std::memory_order_acquire);
    releaseUnused();
    for (Voice** voice : {&current, &previous})
    {
        delete *voice;
        *voice = nullptr;
    }
    // Without this, process would go on with a fade between two deleted voices.
    crossfading = false;
}

juce::Result Cabinet::prepare(double newSampleRate, int maximumBlockSize)
{
    deleteVoices();
    sampleRate = newSampleRate;
    blockSize = convolutionBlockSize(maximumBlockSize);
    // At 48000 Hz this is 1440 samples. followRate leaves the table alone, so a fade keeps its
    // sample count until the next prepare.
    const int fadeLength = std::max(1, static_cast<int>(std::lround(crossfadeSeconds * sampleRate)));
    fadeIn.resize(static_cast<size_t>(fadeLength));
    for (int i = 0; i < fadeLength; ++i)
        fadeIn[static_cast<size_t>(i)] = static_cast<float>(
            0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * (i + 0.5) / fadeLength));
    dry.assign(static_cast<size_t>(blockSize), 0.0f);
    for (auto& channel : fadingOut)
        channel.assign(static_cast<size_t>(blockSize), 0.0f);
    return refusingWhatDoesNotFit(
        [this]
        {
            fitted = loaded.fittedTo(sampleRate);
            // Installed without a hand-over, which is possible only because process is not
            // running. If this throws, current stays null and process passes the signal through.
            current = makeVoice(enabled ? &fitted : nullptr, sampleRate).release();
        });
}

juce::Result Cabinet::followRate(double newSampleRate)
{
    if (newSampleRate == sampleRate)
        return juce::Result::ok();
    return refusingWhatDoesNotFit(
        [this, newSampleRate]
        {
            // Everything that may fail comes before anything is kept.
            auto refitted = loaded.fittedTo(newSampleRate);
            // Switched off or without a response there is nothing to replace: only the fit and the
            // rate are kept, and setEnabled builds from them later.
            auto voice = enabled && !loaded.isEmpty() ? makeVoice(&refitted, newSampleRate) : nullptr;
            fitted = std::move(refitted);
            sampleRate = newSampleRate;
            if (voice != nullptr)
                handOver(std::move(voice));
        });
}

juce::Result Cabinet::load(const float* const* channels, int numChannels, int numSamples, double rate)
{
    ImpulseResponse ir;
    if (const auto checked = ImpulseResponse::fromSamples(channels, numChannels, numSamples, rate, ir);
        checked.failed())
        return checked;
    return load(ir);
}

juce::Result Cabinet::load(const juce::File& file)
{
    ImpulseResponse ir;
    if (const auto read = ImpulseResponse::fromFile(file, ir); read.failed())
        return read;
    return load(ir);
}

juce::Result Cabinet::load(const ImpulseResponse& ir)
{
    return refusingWhatDoesNotFit(
        [this, &ir]
        {
            // Everything that may fail comes before anything is kept, so that a refusal leaves the running
            // cabinet as it was.
            ImpulseResponse kept = ir;
            auto newFit = kept.fittedTo(sampleRate);
            auto voice = enabled ? makeVoice(&newFit, sampleRate) : nullptr;
            loaded = std::move(kept);
            fitted = std::move(newFit);
            if (voice != nullptr)
                handOver(std::move(voice));
        });
}

void Cabinet::unload()
{
    // Read before loaded is cleared, since the answer depends on it.
    const bool wasPlaying = enabled && !loaded.isEmpty();
    loaded = ImpulseResponse();
    fitted = juce::AudioBuffer<float>();
    if (wasPlaying)
        handOver(makeVoice(nullptr, sampleRate));
}

juce::Result Cabinet::setEnabled(bool shouldBeOn)
{
    if (shouldBeOn == enabled)
        return juce::Result::ok();
    if (loaded.isEmpty())
    {
        enabled = shouldBeOn;
        return juce::Result::ok();
    }
    return refusingWhatDoesNotFit(
        [this, shouldBeOn]
        {
            // Comes before the flag changes, so that a failed build leaves both the flag and the
            // running voice as they were.
            handOver(makeVoice(shouldBeOn ? &fitted : nullptr, sampleRate));
            enabled = shouldBeOn;
        });
}

void Cabinet::releaseUnused()
{
    // Takes the whole stack in one exchange, then walks it; each next is read before its voice is
    // deleted.
    for (Voice* voice = retired.exchange(nullptr, std::memory_order_acquire); voice != nullptr;)
        delete std::exchange(voice, voice->next);
}

std::unique_ptr<Cabinet::Voice> Cabinet::makeVoice(const juce::AudioBuffer<float>* ir, double rate)
{
    auto voice = std::make_unique<Voice>();
    if (ir != nullptr && ir->getNumSamples() > 0)
    {
        if (queue == nullptr)
            queue = std::make_unique<juce::dsp::ConvolutionMessageQueue>();
        voice->convolver = std::make_unique<CabinetConvolver>(*ir, rate, blockSize, *queue);
    }
    return voice;
}

// At most one voice waits: of three loaded during one crossfade, only the last is ever heard.
void Cabinet::handOver(std::unique_ptr<Voice> voice)
{
    releaseUnused();
    // A voice the audio thread has not taken up yet was never played: it goes, and the new one waits instead.
    delete pending.exchange(voice.release(), std::memory_order_acq_rel);
}

// Turns running out of memory or a runtime_error into a failed result. It undoes nothing, so
// change must do its failing steps before it assigns members.
template <typename Change>
juce::Result Cabinet::refusingWhatDoesNotFit(Change change)
{
    releaseUnused();
    try
    {
        change();
        return juce::Result::ok();
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail("there is not enough memory for its convolution");
    }
    catch (const std::runtime_error& error)
    {
        return juce::Result::fail(error.what());
    }
}

int Cabinet::process(float* const* channels, int numChannels, int numSamples) noexcept
{
    takeUpHandOver();
    if (!crossfading && (current == nullptr || current->convolver == nullptr))
        return 1;

    const int outputs = std::min(numChannels, 2);
    const int fadeLength = static_cast<int>(fadeIn.size());
    for (int done = 0; done < numSamples;)
    {
        int count = std::min(blockSize, numSamples - done);
        // Ends the piece where the fade ends, which keeps gain inside the table. With a block size
        // of 512 and 123 fade samples left, a call of 1200 runs as 123, 512, 512 and 53.
        if (crossfading)
            count = std::min(count, fadeLength - crossfadePosition);
        float* out[] = {channels[0] + done, outputs > 1 ? channels[1] + done : nullptr};
        // Both voices read this copy, because rendering the first one overwrites channel 0.
        std::copy_n(out[0], count, dry.data());
        render(current, out, outputs, count);
        if (crossfading)
        {
            float* old[] = {fadingOut[0].data(), fadingOut[1].data()};
            render(previous, old, outputs, count);
            const float* gain = fadeIn.data() + crossfadePosition;
            for (int c = 0; c < outputs; ++c)
                for (int i = 0; i < count; ++i)
                    out[c][i] = old[c][i] + gain[i] * (out[c][i] - old[c][i]);
            crossfadePosition += count;
            if (crossfadePosition == fadeLength)
                finishCrossfade();
        }
        done += count;
    }
    return outputs;
}

void Cabinet::takeUpHandOver() noexcept
{
    if (crossfading)
        return; // one crossfade at a time: a voice handed over meanwhile waits for its end
    if (Voice* next = pending.exchange(nullptr, std::memory_order_acq_rel))
    {
        // previous is null here, as the last finishCrossfade cleared it, so no voice is lost.
        previous = current;
        current = next;
        crossfading = true;
        crossfadePosition = 0;
    }
}

void Cabinet::render(const Voice* voice, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (voice != nullptr && voice->convolver != nullptr)
    {
        voice->convolver->process(dry.data(), outputs, numOutputs, numSamples);
        return;
    }
    for (int c = 0; c < numOutputs; ++c)
        std::copy_n(dry.data(), numSamples, outputs[c]);
}

void Cabinet::finishCrossfade() noexcept
{
    crossfading = false;
    if (previous == nullptr)
        return;
    // Pushed onto the stack of retired voices: the message thread only ever takes the whole stack, so the
    // push never waits on it and no voice can come back in between.
    previous->next = retired.load(std::memory_order_relaxed);
    // A failed exchange writes the present head into previous->next, so the empty body simply
    // retries with the right link.
    while (!retired.compare_exchange_weak(previous->next, previous, std::memory_order_release,
                                          std::memory_order_relaxed))
    {
    }
    previous = nullptr;
}
