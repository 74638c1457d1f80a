#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

/** What the host tests play into a plug-in loaded from disk, and what korvalin-render makes of the same
    signal: the reference a hosted instance is held to. */
namespace offline
{
/** A plucked note's decaying partials, as a guitar track would hold them. */
inline std::vector<float> guitarLike(int length, double rate)
{
    std::vector<float> samples(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        samples[static_cast<size_t>(i)] =
            static_cast<float>(0.4 * std::exp(-2.0 * t) *
                               (std::sin(6.283185307 * 110.0 * t) + 0.3 * std::sin(6.283185307 * 330.0 * t)));
    }
    return samples;
}

/** What the korvalin-render at `renderPath` makes of a mono file of `input`, with `options` after the
    files (none: the panel's defaults), in 32-bit float samples. */
inline std::vector<float> rendered(const juce::String& renderPath, const std::vector<float>& input,
                                   double rate, const juce::StringArray& options = {})
{
    const auto folder = juce::File::createTempFile("korvalin-render");
    folder.createDirectory();
    const auto in = folder.getChildFile("in.wav"), out = folder.getChildFile("out.wav");
    juce::WavAudioFormat wav;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(in), rate, 1, 32, {}, 0));
        const float* channels[] = {input.data()};
        EXPECT_TRUE(writer->writeFromFloatArrays(channels, 1, static_cast<int>(input.size())));
    }
    juce::StringArray command{renderPath, in.getFullPathName(), out.getFullPathName(), "--float"};
    command.addArray(options);
    juce::ChildProcess render;
    EXPECT_TRUE(render.start(command));
    const auto messages = render.readAllProcessOutput();
    EXPECT_EQ(render.getExitCode(), 0u) << messages;

    std::vector<float> result(input.size());
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(out), true));
    if (reader != nullptr && reader->lengthInSamples == static_cast<juce::int64>(input.size()))
    {
        float* channels[] = {result.data()};
        reader->read(channels, 1, 0, static_cast<int>(result.size()));
    }
    else
        ADD_FAILURE() << "korvalin-render wrote no file of the input's length";
    folder.deleteRecursively();
    return result;
}
} // namespace offline
