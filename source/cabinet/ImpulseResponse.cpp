/*
 * Takes an impulse response from file to playable buffer in two stages. Loading decodes the file,
 * checks every sample, trims the quiet tail and keeps the rest at its recorded rate; fitting makes
 * a resampled, scaled copy for one chain rate. The kept samples are never altered by fitting, so a
 * change of chain rate starts again from the recording and not from an earlier conversion.
 * Refusals while loading come back as results, while a failed conversion throws.
 */
#include "ImpulseResponse.h"

#include "files/AudioInputFile.h"

#include <soxr.h>

#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

// Nothing is written to result until the last check has passed, which is what leaves it untouched
// on a refusal. The channel count is checked before any channel pointer is read.
juce::Result ImpulseResponse::fromSamples(const float* const* channels, int numChannels, int numSamples,
                                          double sampleRate, ImpulseResponse& result)
{
    // NaN compares false with everything, so the test against zero alone would let it through to
    // the division by the rate below.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        return juce::Result::fail("its sample rate (" + juce::String(sampleRate) +
                                  " Hz) is not a positive number");
    if (numChannels > maxChannels)
        return juce::Result::fail("it has " + juce::String(numChannels) +
                                  " channels; a cabinet takes 1 or 2");
    if (numChannels < 1 || numSamples < 1)
        return juce::Result::fail("it holds no samples");

    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            // Tested before it reaches the peak: std::max(peak, NaN) returns peak, so a NaN would
            // otherwise go unnoticed.
            const float value = channels[c][i];
            if (!std::isfinite(value))
                return juce::Result::fail("sample " + juce::String(i) + " of channel " + juce::String(c + 1) +
                                          " is not a finite number");
            peak = std::max(peak, std::abs(value));
        }
    if (peak == 0.0f)
        return juce::Result::fail("all its samples are zero");

    // The last sample above the threshold, in any channel, ends the IR.
    const double threshold = static_cast<double>(peak) * std::pow(10.0, trimThresholdDb / 20.0);
    // Carried from one channel to the next, so a later channel can only lengthen the IR. If the
    // first channel's last loud sample is at index 999, length is 1000 and the second is searched
    // from its end down to index 1000. The peak itself lies above the threshold, so length ends at
    // 1 or more.
    int length = 0;
    for (int c = 0; c < numChannels; ++c)
        for (int i = numSamples - 1; i >= length; --i)
            if (std::abs(static_cast<double>(channels[c][i])) > threshold)
            {
                length = i + 1;
                break;
            }

    // Measured after trimming, so a long silent tail does not count. At 48 kHz, 480000 samples are
    // exactly 10 s and pass; one more is refused.
    const double seconds = length / sampleRate;
    if (seconds > longestSeconds)
        return juce::Result::fail("it lasts " + juce::String(seconds, 2) +
                                  " s after its silence is trimmed; a " + "cabinet takes at most " +
                                  juce::String(longestSeconds, 0) + " s");

    result.samples.setSize(numChannels, length);
    for (int c = 0; c < numChannels; ++c)
        result.samples.copyFrom(c, 0, channels[c], length);
    result.rate = sampleRate;
    return juce::Result::ok();
}

juce::Result ImpulseResponse::fromFile(const juce::File& file, ImpulseResponse& result)
{
    const auto path = file.getFullPathName();
    const auto refused = [&](const juce::String& reason)
    { return juce::Result::fail("cannot read " + path + ": " + reason); };
    // A folder or a device has no size to speak of here; the reader refuses those by their kind.
    if (file.existsAsFile() && file.getSize() > maxFileBytes)
        return refused("it is " + juce::String(static_cast<double>(file.getSize()) / (1024.0 * 1024.0), 1) +
                       " MiB; a cabinet's file is at most " + juce::String(maxFileBytes / (1024 * 1024)) +
                       " MiB");
    // Both the decoding and the copy made by fromSamples can run out of memory. std::bad_alloc is
    // not a std::runtime_error, so it needs a handler of its own.
    try
    {
        AudioInputFile reader(path.toStdString());
        if (reader.channels() > maxChannels)
            return juce::Result::fail(path + " is not used: it has " + juce::String(reader.channels()) +
                                      " channels; a cabinet takes 1 or 2");
        // AudioBuffer counts its samples in int, so a larger count would not survive the cast
        // below.
        if (reader.frames() > INT_MAX)
            return refused("it holds more frames than can be read at once");
        const auto frames = static_cast<int>(reader.frames());
        juce::AudioBuffer<float> samples(reader.channels(), frames);
        reader.read(samples.getArrayOfWritePointers(), frames);
        const auto checked = fromSamples(samples.getArrayOfReadPointers(), samples.getNumChannels(), frames,
                                         reader.sampleRate(), result);
        return checked.wasOk() ? checked
                               : juce::Result::fail(path + " is not used: " + checked.getErrorMessage());
    }
    catch (const std::bad_alloc&)
    {
        return refused("there is not enough memory to hold its samples");
    }
    catch (const std::runtime_error& error)
    {
        // Passed on as it stands, without the prefix that refused adds, because the reader's
        // message already names the file.
        return juce::Result::fail(error.what());
    }
}

juce::AudioBuffer<float> ImpulseResponse::fittedTo(double chainRate) const
{
    if (isEmpty())
        return {};
    juce::AudioBuffer<float> fitted;
    if (chainRate == rate)
        fitted.makeCopyOf(samples);
    else
    {
        const auto inputLength = static_cast<size_t>(samples.getNumSamples());
        // One second at 44100 Hz becomes 48000 samples at 48 kHz. The floor of 1 matters for tiny
        // IRs: a single sample taken from 192 kHz to 48 kHz would round from 0.25 to 0.
        const auto outputLength = static_cast<size_t>(
            std::max(1.0, std::round(static_cast<double>(inputLength) * chainRate / rate)));
        fitted.setSize(samples.getNumChannels(), static_cast<int>(outputLength));
        // The _S formats are split ones, with one pointer per channel, as AudioBuffer stores them.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
        const float* inputs[maxChannels] = {};
        float* outputs[maxChannels] = {};
        for (int c = 0; c < samples.getNumChannels(); ++c)
        {
            inputs[c] = samples.getReadPointer(c);
            outputs[c] = fitted.getWritePointer(c);
        }
        size_t consumed = 0, produced = 0;
        const soxr_error_t error =
            soxr_oneshot(rate, chainRate, static_cast<unsigned>(samples.getNumChannels()), inputs,
                         inputLength, &consumed, outputs, outputLength, &produced, &io, &quality, nullptr);
        if (error != nullptr)
            throw std::runtime_error(std::string("libsoxr cannot resample the impulse response: ") + error);
        // The converter's output ends where its filter's last output does; anything short of the length
        // asked for is silence.
        for (int c = 0; c < fitted.getNumChannels(); ++c)
            fitted.clear(c, static_cast<int>(produced), static_cast<int>(outputLength - produced));
    }
    // Scaled last because resampling changes the sum of squares: doubling the rate gives about
    // twice as many samples of similar size, and so about twice the energy.
    fitted.applyGain(static_cast<float>(unitEnergyFactor(fitted)));
    return fitted;
}

double ImpulseResponse::unitEnergyFactor(const juce::AudioBuffer<float>& ir)
{
    // With channel sums of 1 and 7 the mean is 4, and both channels get the factor 0.5. A silent
    // or empty buffer gets 1, which avoids dividing by zero.
    double energy = 0.0;
    for (int c = 0; c < ir.getNumChannels(); ++c)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            energy += static_cast<double>(ir.getSample(c, i)) * ir.getSample(c, i);
    energy /= std::max(1, ir.getNumChannels());
    return energy > 0.0 ? 1.0 / std::sqrt(energy) : 1.0;
}
