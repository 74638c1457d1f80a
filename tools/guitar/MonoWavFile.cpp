/*
 * Writes through JUCE in one call and reports failure by returning false, without throwing.
 */
#include "MonoWavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

bool MonoWavFile::write(const std::string& path, const std::vector<float>& samples, double sampleRate,
                        int bits)
{
    const juce::File file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    // A FileOutputStream opens an existing file at its end, so old contents would stay in front of
    // the new ones.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 1, bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer takes the stream over only when it is created; until then the unique_ptr frees it
    // on an early return.
    stream.release(); // the writer owns it now
    const float* channels[] = {samples.data()};
    return writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
}
