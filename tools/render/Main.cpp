// korvalin-render: runs an audio file through the plug-in's own processor and writes the result.
#include "RenderOptions.h"
#include "files/AudioInputFile.h"
#include "files/AudioOutputFile.h"
#include "files/RegularFile.h"

#include "processor/RoziVudIrAudioProcessor.h"

#include "processor/ProjectState.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
// The largest block handed to the processor and the size announced to prepareToPlay; the last
// block of a render may be shorter.
constexpr int blockSize = 512;

// Hands back the exit status, so that main can report a failure and leave in one statement.
int fail(const juce::String& message)
{
    std::cerr << "korvalin-render: " << message << std::endl;
    return 1;
}

// A state file is read whole, if it is a regular file no larger than the largest state; a FIFO or a device
// is refused without waiting on it.
juce::Result readState(const juce::File& file, juce::MemoryBlock& saved)
{
    RegularFile opened(file.getFullPathName().toStdString());
    // Asked before isOpen, so that a FIFO or a device gets its own reason; other failures to open
    // share the general message below.
    if (opened.refusal() == RegularFile::Refusal::notRegular)
        return juce::Result::fail("is not a regular file");
    const auto largest = static_cast<std::int64_t>(2 * ProjectState::largestPayload);
    std::string bytes;
    if (!opened.isOpen() || !opened.readAll(bytes, largest))
        return juce::Result::fail("cannot be read");
    if (static_cast<std::int64_t>(bytes.size()) > largest)
        return juce::Result::fail("is larger than any state Korvalin saves");
    saved.replaceAll(bytes.data(), bytes.size());
    return juce::Result::ok();
}

// Written beside the target and moved into place whole; never over one of the files read.
juce::Result writeState(const juce::File& file, const juce::MemoryBlock& state,
                        std::initializer_list<juce::File> inputs)
{
    // Comparing link targets also catches a symbolic link that leads to an input. Options not
    // given arrive here as empty files and are skipped.
    for (const auto& input : inputs)
        if (input != juce::File() && input.getLinkedTarget() == file.getLinkedTarget())
            return juce::Result::fail("is a file this render reads");
    if (file.exists() && !file.existsAsFile())
        return juce::Result::fail("is not a regular file");
    // The temporary file lies in the target's directory, so the move stays within it; its
    // destructor removes what an early return leaves behind.
    juce::TemporaryFile temporary(file);
    if (!temporary.getFile().replaceWithData(state.getData(), state.getSize()) ||
        !temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("cannot be written");
    return juce::Result::ok();
}

class ProgressBar
{
  public:
    // A total of at least 1 keeps update from dividing by zero for an empty length. Descriptor 2
    // is stderr: when it is not a terminal, no bar is drawn.
    explicit ProgressBar(juce::int64 length) : total(std::max<juce::int64>(1, length)), shown(isatty(2) != 0)
    {
    }

    void update(juce::int64 done)
    {
        // Rounded down, so 100 appears only once done reaches total: 999 of 1000 is still 99.
        const int percent = static_cast<int>(100 * done / total);
        if (!shown || percent == lastPercent)
            return;
        lastPercent = percent;
        // At 37 percent this gives 37 * 40 / 100 = 14 marks, followed by 26 dots.
        const int filled = percent * width / 100;
        // The carriage return draws each bar over the last; the percentage is padded to three
        // places, so the line keeps its length and leaves no remnants.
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
    // Matches no percentage, so that the first update draws even at 0.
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
    // Looked for ahead of parsing, so help is printed even when the other arguments are wrong.
    if (arguments.contains("--help") || arguments.contains("-h"))
    {
        std::cout << RenderOptions::usage();
        return 0;
    }

    RenderOptions options;
    if (const auto parsed = RenderOptions::parse(arguments, options); parsed.failed())
        return fail(parsed.getErrorMessage());

    RoziVudIrAudioProcessor processor;
    std::optional<AudioInputFile> reader;
    // The input is opened before any state or model is loaded, because its channel count decides
    // the bus layout.
    if (options.renders())
    {
        reader.emplace(options.input.getFullPathName().toStdString());
        for (const auto& warning : reader->warnings())
            std::cerr << "korvalin-render: warning: " << warning << std::endl;
        const int channels = reader->channels();
        if (channels < 1 || channels > 2)
            return fail(options.input.getFileName() + " has " + juce::String(channels) +
                        " channels; Korvalin takes mono or stereo");
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout({{layout}, {layout}});
    }

    // The state goes in before applyPanel, so that panelSettings below returns the saved panel and
    // the command line's switches and knobs are laid over it.
    if (options.state != juce::File())
    {
        juce::MemoryBlock saved;
        if (const auto read = readState(options.state, saved); read.failed())
            return fail(options.state.getFileName() + " " + read.getErrorMessage());
        processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        if (const auto line = processor.toneLine(); line.note)
            std::cerr << "korvalin-render: warning: " << options.state.getFileName() << ": " << line.text
                      << std::endl;
    }
    processor.applyPanel(options.panelOver(processor.panelSettings()));
    // Noted before another model can be loaded. The tone is chosen in this order: the file given
    // with --model, then a tone file the state brought, then the built-in model, which is loaded
    // after applyPanel has set the channel.
    const bool stateTone = options.state != juce::File() && processor.getModelPlayer().playing().fromFile;
    if (options.model != juce::File())
    {
        if (const auto loaded = processor.loadToneFile(options.model); loaded.failed())
            return fail(options.model.getFileName() + " is not a usable model: it " +
                        loaded.getErrorMessage());
    }
    else if (!stateTone)
        processor.loadBuiltInModel();
    if (options.cabinet != juce::File())
        if (const auto loaded = processor.loadCabinetFile(options.cabinet); loaded.failed())
            return fail(loaded.getErrorMessage());

    // Written once panel, model and cabinet are all in place, and ahead of the render, so that it
    // works without audio files too.
    if (options.saveState != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        if (const auto written = writeState(options.saveState, state,
                                            {options.input, options.model, options.state, options.cabinet});
            written.failed())
            return fail(options.saveState.getFileName() + " " + written.getErrorMessage());
    }
    // Without audio files reader is empty and must not be dereferenced below.
    if (!options.renders())
        return 0;
    const int channels = reader->channels();

    // Neither the input nor the model may be written over, whatever the output is called.
    std::vector<std::string> inputs{options.input.getFullPathName().toStdString()};
    for (const auto& read : {options.model, options.state, options.cabinet})
        if (read != juce::File())
            inputs.push_back(read.getFullPathName().toStdString());
    AudioOutputFile writer(options.output.getFullPathName().toStdString(), inputs, reader->sampleRate(),
                           channels, options.floatOutput ? 32 : 24, reader->frames());

    // The chain runs at the model's rate; when the input's differs, the processor's latency is the rate
    // bridge's delay, which the render takes out: the input is followed by as many samples of silence, and
    // as many samples at the start of the output are dropped, so that output lines up with input.
    processor.prepareToPlay(reader->sampleRate(), blockSize);
    // Read only after prepareToPlay, which is where the processor learns the input's rate.
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 total = reader->frames() + latency;
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress(total);
    // With 1000 frames and a latency of 100, total is 1100 and the blocks are 512, 512 and 76.
    // They take 512, 488 and 0 samples from the file and drop 100, 0 and 0 from the output, so 412
    // + 512 + 76 = 1000 samples are written, as many as were read.
    for (juce::int64 position = 0; position < total;)
    {
        const int count = static_cast<int>(std::min<juce::int64>(blockSize, total - position));
        // The last argument keeps the allocated memory when the final block shrinks.
        buffer.setSize(channels, count, false, false, true);
        const auto fromFile =
            static_cast<int>(std::clamp<juce::int64>(reader->frames() - position, 0, count));
        // The buffer still holds the previous block's output, as processing is done in place;
        // clearing it makes whatever the file does not fill silence.
        buffer.clear();
        if (fromFile > 0)
            reader->read(buffer.getArrayOfWritePointers(), fromFile);
        processor.processBlock(buffer, midi);
        // A latency longer than a block drops whole blocks: at 600, the first loses all 512
        // samples and the second 88.
        const auto skipped = static_cast<int>(std::clamp<juce::int64>(latency - position, 0, count));
        if (skipped < count)
        {
            // Refers to the samples in buffer from skipped onwards, without copying them.
            const juce::AudioBuffer<float> kept(buffer.getArrayOfWritePointers(), channels, skipped,
                                                count - skipped);
            writer.write(kept.getArrayOfReadPointers(), count - skipped);
        }
        position += count;
        progress.update(position);
    }
    processor.releaseResources();
    // Reached only when the whole loop ran without an exception.
    writer.commit();
    return 0;
}
catch (const std::exception& error)
{
    return fail(juce::String::fromUTF8(error.what()));
}
