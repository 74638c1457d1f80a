// korvalin-demo-phrase: writes a short guitar phrase (a strummed riff, then a lick) as a WAV file,
// the same every time, for demonstrating and testing the amplifier.
#include "PluckedString.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

struct Note
{
    double start;    // seconds
    double duration; // seconds until damped
    int midiNote;
    float level;
};

std::vector<Note> phrase()
{
    std::vector<Note> notes;
    const auto strum = [&](double start, double duration, std::initializer_list<int> chord, float level)
    {
        double offset = 0.0;
        for (const int note : chord)
        {
            notes.push_back({start + offset, duration, note, level});
            offset += 0.012;
        }
    };
    // E5, G5, A5 power chords, twice, then a pentatonic lick up to the octave.
    for (const double bar : {0.0, 2.0})
    {
        strum(bar + 0.0, 0.45, {40, 47, 52}, 0.30f);
        strum(bar + 0.5, 0.20, {40, 47, 52}, 0.22f);
        strum(bar + 0.75, 0.45, {43, 50, 55}, 0.30f);
        strum(bar + 1.25, 0.70, {45, 52, 57}, 0.30f);
    }
    double t = 4.0;
    for (const int note : {64, 67, 69, 71, 74, 76})
    {
        notes.push_back({t, 0.24, note, 0.35f});
        t += 0.25;
    }
    notes.push_back({t, 1.4, 76, 0.4f});
    return notes;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: korvalin-demo-phrase <output.wav>" << std::endl;
        return 2;
    }
    const auto notes = phrase();
    const double length = notes.back().start + notes.back().duration + 0.6;
    std::vector<float> mix(static_cast<size_t>(length * sampleRate), 0.0f);

    unsigned seed = 1;
    for (const auto& note : notes)
    {
        const double frequency = 440.0 * std::pow(2.0, (note.midiNote - 69) / 12.0);
        PluckedString string(frequency, sampleRate, seed++, 0.5f);
        const auto first = static_cast<size_t>(note.start * sampleRate);
        const auto damped = first + static_cast<size_t>(note.duration * sampleRate);
        for (size_t i = first; i < mix.size() && i < damped + static_cast<size_t>(0.05 * sampleRate); ++i)
        {
            if (i == damped)
                string.damp();
            mix[i] += note.level * string.next();
        }
    }

    const juce::File output =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    output.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(output);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream->openedOk() ? wav.createWriterFor(stream.get(), sampleRate, 1, 24, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::cerr << "korvalin-demo-phrase: cannot write " << output.getFullPathName() << std::endl;
        return 1;
    }
    stream.release();
    const float* channels[] = {mix.data()};
    return writer->writeFromFloatArrays(channels, 1, static_cast<int>(mix.size())) ? 0 : 1;
}
