// korvalin-render: runs an audio file through the plug-in's own processor and writes the result.
#include "RenderOptions.h"

#include "processor/RoziVudIrAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
constexpr int blockSize = 512;
constexpr int modelRate = 44100; // the rate the models were captured at and the tone stack is made for

int fail(const juce::String& message)
{
    std::cerr << "korvalin-render: " << message << std::endl;
    return 1;
}

class ProgressBar
{
  public:
    explicit ProgressBar(juce::int64 length)
        : total(juce::jmax<juce::int64>(1, length)), shown(isatty(2) != 0)
    {
    }

    void update(juce::int64 done)
    {
        const int percent = static_cast<int>(100 * done / total);
        if (!shown || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", juce::String::repeatedString("#", filled).toRawUTF8(),
                     juce::String::repeatedString(".", width - filled).toRawUTF8(), percent);
        if (percent == 100)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    static constexpr int width = 40;
    juce::int64 total;
    bool shown;
    int lastPercent = -1;
};
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    if (arguments.contains("--help") || arguments.contains("-h"))
    {
        std::cout << RenderOptions::usage();
        return 0;
    }

    RenderOptions options;
    if (const auto parsed = RenderOptions::parse(arguments, options); parsed.failed())
        return fail(parsed.getErrorMessage());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(options.input));
    if (reader == nullptr)
        return fail("cannot read " + options.input.getFullPathName() + " as WAV, AIFF or FLAC audio");
    const int channels = static_cast<int>(reader->numChannels);
    if (channels < 1 || channels > 2)
        return fail(options.input.getFileName() + " has " + juce::String(channels) +
                    " channels; Korvalin takes mono or stereo");

    RoziVudIrAudioProcessor processor;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout({{layout}, {layout}});
    options.applyTo(processor);
    const auto loaded =
        options.model == juce::File() ? processor.loadBuiltInModel() : processor.loadToneFile(options.model);
    if (loaded.failed())
        return fail(options.model.getFileName() + " is not a usable model: it " + loaded.getErrorMessage());

    options.output.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(options.output);
    if (!stream->openedOk())
        return fail("cannot write " + options.output.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), reader->sampleRate, static_cast<unsigned int>(channels),
                            options.floatOutput ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return fail("cannot write " + options.output.getFullPathName() + " as WAV");
    stream.release(); // the writer owns it now

    // The processor does not learn the rate: at any other the tone stack's splits move with it and the
    // network hears its input faster or slower than it was trained on.
    if (const int rate = juce::roundToInt(reader->sampleRate); rate != modelRate)
        std::cerr << "korvalin-render: warning: " << options.input.getFileName() << " is at " << rate
                  << " Hz, but Korvalin is made for " << modelRate
                  << " Hz: the tone and each note's level change"
                  << " (resample to 44.1 kHz for the sound as captured)" << std::endl;

    processor.prepareToPlay(reader->sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress(reader->lengthInSamples);
    for (juce::int64 position = 0; position < reader->lengthInSamples;)
    {
        const int count =
            static_cast<int>(juce::jmin<juce::int64>(blockSize, reader->lengthInSamples - position));
        buffer.setSize(channels, count, false, false, true);
        if (!reader->read(&buffer, 0, count, position, true, true))
            return fail("cannot read " + options.input.getFullPathName() + " past sample " +
                        juce::String(position));
        processor.processBlock(buffer, midi);
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, count))
            return fail("cannot write " + options.output.getFullPathName());
        position += count;
        progress.update(position);
    }
    processor.releaseResources();
    writer.reset();
    if (!options.output.existsAsFile())
        return fail("cannot write " + options.output.getFullPathName());
    return 0;
}
