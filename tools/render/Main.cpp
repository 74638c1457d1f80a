// korvalin-render: runs an audio file through the plug-in's own processor and writes the result.
#include "RenderOptions.h"
#include "files/AudioInputFile.h"
#include "files/AudioOutputFile.h"

#include "processor/RoziVudIrAudioProcessor.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int blockSize = 512;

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

// Every refusal of the files, and every failure to read or write them, ends here with its one line.
int main(int argc, char* argv[])
try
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

    AudioInputFile reader(options.input.getFullPathName().toStdString());
    for (const auto& warning : reader.warnings())
        std::cerr << "korvalin-render: warning: " << warning << std::endl;
    const int channels = reader.channels();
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

    // Neither the input nor the model may be written over, whatever the output is called.
    std::vector<std::string> inputs{options.input.getFullPathName().toStdString()};
    if (options.model != juce::File())
        inputs.push_back(options.model.getFullPathName().toStdString());
    AudioOutputFile writer(options.output.getFullPathName().toStdString(), inputs, reader.sampleRate(),
                           channels, options.floatOutput ? 32 : 24, reader.frames());

    // The processor does not learn the rate: at any other than the model's, the network hears its input
    // faster or slower than it was trained on (and the tone stack's splits move with the rate).
    const int modelRate = juce::roundToInt(processor.getModelSampleRate());
    if (const int rate = juce::roundToInt(reader.sampleRate()); rate != modelRate)
        std::cerr << "korvalin-render: warning: " << options.input.getFileName() << " is at " << rate
                  << " Hz, but "
                  << (processor.playingCapture ? options.model.getFileName() + " was captured at "
                                               : juce::String("Korvalin is made for "))
                  << modelRate << " Hz: the tone and each note's level change (resample to " << modelRate
                  << " Hz for the sound as captured)" << std::endl;

    processor.prepareToPlay(reader.sampleRate(), blockSize);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress(reader.frames());
    for (juce::int64 position = 0; position < reader.frames();)
    {
        const int count = static_cast<int>(juce::jmin<juce::int64>(blockSize, reader.frames() - position));
        buffer.setSize(channels, count, false, false, true);
        reader.read(buffer.getArrayOfWritePointers(), count);
        processor.processBlock(buffer, midi);
        writer.write(buffer.getArrayOfReadPointers(), count);
        position += count;
        progress.update(position);
    }
    processor.releaseResources();
    writer.commit();
    return 0;
}
catch (const std::exception& error)
{
    return fail(juce::String::fromUTF8(error.what()));
}
