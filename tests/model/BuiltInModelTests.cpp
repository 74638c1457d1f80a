#include "processor/RoziVudIrAudioProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Three plucked notes with their harmonics, as a guitar would give them, then silence.
std::vector<float> guitarPhrase()
{
    std::vector<float> samples(static_cast<size_t>(3 * rate));
    const double notes[] = {82.41, 110.0, 146.83};
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        double value = 0.0;
        for (int n = 0; n < 3; ++n)
        {
            const double age = t - 0.6 * n;
            if (age >= 0.0 && t < 2.2)
                for (int h = 1; h <= 6; ++h)
                    value +=
                        0.25 / h * std::exp(-age * (2.0 + h)) * std::sin(6.283185307 * notes[n] * h * age);
        }
        samples[i] = static_cast<float>(value);
    }
    return samples;
}

// Plays the phrase through the amplifier as the panel leaves it when first opened.
std::vector<float> playThroughAmp(int channel, const std::vector<float>& input, double sampleRate = rate,
                                  float gainDb = 10.0f)
{
    RoziVudIrAudioProcessor processor;
    PanelSettings settings;
    settings.ampChannel = channel;
    settings.cleanGainDb = settings.leadGainDb = gainDb;
    processor.applyPanel(settings);
    EXPECT_TRUE(processor.loadBuiltInModel().wasOk());
    processor.prepareToPlay(sampleRate, blockSize);

    std::vector<float> output(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int count = static_cast<int>(std::min<size_t>(blockSize, input.size() - start));
        buffer.setSize(2, count, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + start, count);
        processor.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), count, output.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return output;
}

std::vector<float> readSoundFixture(const char* name)
{
    const auto file = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("sound").getChildFile(name);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    EXPECT_EQ(reader->sampleRate, 44100.0);
    juce::AudioBuffer<float> buffer(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return {buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples()};
}
} // namespace

TEST(BuiltInModels, EachSoundsLikeAnAmplifierAndStaysBounded)
{
    const auto input = guitarPhrase();
    for (const int channel : {1, 0})
    {
        const auto output = playThroughAmp(channel, input);
        double energy = 0.0, inputEnergy = 0.0, cross = 0.0, sum = 0.0;
        float peak = 0.0f;
        for (size_t i = 0; i < output.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(output[i])) << "channel " << channel << " sample " << i;
            peak = std::max(peak, std::abs(output[i]));
            energy += output[i] * output[i];
            inputEnergy += input[i] * input[i];
            cross += output[i] * input[i];
            sum += output[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(output.size()));
        const double correlation = std::abs(cross) / std::sqrt(energy * inputEnergy);
        EXPECT_GT(rms, 0.01) << "channel " << channel << " is nearly silent";
        EXPECT_LT(peak, 1.0f) << "channel " << channel << " clips";
        EXPECT_LT(correlation, 0.99) << "channel " << channel << " is a copy of its input";
        // A saturating channel shifts its mean a little, as any asymmetric clipping does; an offset that
        // rivals the signal would be a model stuck off centre.
        EXPECT_LT(std::abs(sum / static_cast<double>(output.size())), 0.1 * rms)
            << "channel " << channel << " DC";
    }
}

// The models were trained on captures of a reference amplifier; this seed of the generator was kept out of
// training (the Sound test holds them to material from other sources too). The gain knob is the amplifier's
// input level: at 20 dB the model plays the amplifier driven 10 dB hotter. The clean model's bounds are its
// goals; the lead's are what it reached (5.2% and 11.0%) with a margin, so that no worse model slips in.
TEST(BuiltInModels, EachMatchesTheReferenceAmplifierOnUnseenMaterialAtTheDefaultsAndDrivenHotter)
{
    const auto input = readSoundFixture("test_di.wav");
    const struct
    {
        int channel;
        float gainDb;
        const char* reference;
        double allowedErrorToSignal;
    } cases[] = {{1, 10.0f, "clean_reference.wav", 0.01},
                 {0, 10.0f, "lead_reference.wav", 0.065},
                 {1, 20.0f, "clean_reference_hot.wav", 0.03},
                 {0, 20.0f, "lead_reference_hot.wav", 0.13}};
    for (const auto& c : cases)
    {
        const auto reference = readSoundFixture(c.reference);
        ASSERT_EQ(reference.size(), input.size()) << c.reference;
        const auto output = playThroughAmp(c.channel, input, 44100.0, c.gainDb);
        double error = 0.0, signal = 0.0;
        for (size_t i = 0; i < output.size(); ++i)
        {
            error += (static_cast<double>(output[i]) - reference[i]) *
                     (static_cast<double>(output[i]) - reference[i]);
            signal += static_cast<double>(reference[i]) * reference[i];
        }
        ASSERT_GT(signal, 0.0) << c.reference;
        EXPECT_LE(error / signal, c.allowedErrorToSignal) << c.reference;
    }
}
