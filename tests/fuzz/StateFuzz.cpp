// Feeds mutated saved states through the processor's restore (reading the block, loading its tone, playing
// it) for a bounded time: the raw block's bytes are mutated, and so is the text inside a block framed
// anew, so that the mutations reach past the compression to the reader of the text. Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, so any crash, leak or undefined behaviour ends the run
// with a report.
//
// usage: korvalin_state_fuzz --seconds N --seed S <a model file for the states' tone>
#include "processor/ProjectState.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/StateBlocks.h"

#include <iostream>
#include <random>

namespace
{
// Spelled as they stand in the text, with the quotes of strings included, so a token can take the
// place of a whole value.
const char* const tokens[] = {"0",    "-1",  "1e308", "\"on\"",   "\"lead\"",  "\"file\"", "\"built-in\"",
                              "null", "[]",  "{}",    "true",     "99999999",  "-24",      "\"/\"",
                              "\"\"", "1e9", "\"x\"", "\"/a/b\"", "4294967295"};

// Draws every choice from one generator, main's included, so the order of the calls decides what a
// seed produces. A new draw anywhere shifts all that follow it.
class Mutator
{
  public:
    explicit Mutator(unsigned seed) : random(seed) {}

    // An index from 0 to n - 1, and 0 for n = 0, where the distribution would have no valid range.
    // Callers pass size + 1 for a position that may also be the end.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    void mutateBytes(std::string& bytes)
    {
        const size_t at = pick(bytes.size() + 1);
        switch (pick(4))
        {
            case 0:
                // An empty block has no byte to flip, and pick would still answer 0.
                if (!bytes.empty())
                    bytes[pick(bytes.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:
                bytes.resize(at);
                break;
            case 2:
                // Copies up to 63 bytes from one place to another. substr stops at the end by
                // itself and returns a string of its own, so inserting into the source is fine.
                bytes.insert(at, bytes.substr(pick(bytes.size() + 1), pick(64)));
                break;
            default:
                // All four bytes are drawn anew, so the size declared can be far from what
                // follows. A block cut below 12 bytes by an earlier round is left as it is.
                if (bytes.size() >= 12) // the declared payload size
                    for (size_t i = 8; i < 12; ++i)
                        bytes[i] = static_cast<char>(pick(256));
        }
    }

    void mutateText(std::string& text)
    {
        const size_t at = pick(text.size() + 1);
        switch (pick(4))
        {
            case 0:
                text.insert(at, 1, "{}[]\",:-.e0123456789 \\"[pick(21)]);
                break;
            case 1:
                text.erase(at, pick(16));
                break;
            case 2:
            {
                // Takes what lies between the position and the next comma, closing bracket or
                // space. In "a":12,"b" a start at the 1 replaces 12, while a start at the first
                // quote replaces "a":12 as a whole. On a delimiter the span is empty and the token
                // is just inserted.
                size_t end = at;
                while (end < text.size() && std::string(",]} ").find(text[end]) == std::string::npos)
                    ++end;
                text.replace(at, end - at, tokens[pick(std::size(tokens))]);
                break;
            }
            default:
                // Up to 199 opening brackets that nothing closes, to drive the reader into deep
                // nesting.
                text.insert(at, std::string(pick(200), "[{"[pick(2)]));
        }
    }

  private:
    std::mt19937 random;
};

// The text of a state as the processor writes it, and the tone's bytes after it.
std::pair<std::string, std::string> partsOf(const ProjectState& state)
{
    // Undoes the framing: 12 bytes of header, then the compressed payload, which holds the text's
    // size in 4 little-endian bytes, the text and the tone. With a text of 300 bytes, the text
    // lies at 4 to 303 and the tone starts at 304. The stream reads the block in place (the
    // false), so the block must outlive it.
    const auto block = ProjectState::write(state);
    juce::MemoryInputStream compressed(static_cast<const char*>(block.getData()) + 12, block.getSize() - 12,
                                       false);
    juce::GZIPDecompressorInputStream stream(compressed);
    juce::MemoryBlock payload;
    stream.readIntoMemoryBlock(payload);
    const auto* bytes = static_cast<const char*>(payload.getData());
    const auto textSize = static_cast<size_t>(juce::ByteOrder::littleEndianInt(bytes));
    return {std::string(bytes + 4, textSize),
            std::string(bytes + 4 + textSize, payload.getSize() - 4 - textSize)};
}
} // namespace

// Exits with 2 when there is no model file, 1 when the time ran out before a single state, and
// otherwise 0. Of several file arguments the last one counts.
int main(int argc, char* argv[])
{
    double seconds = 30.0;
    unsigned seed = 1;
    juce::File model;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
        else if (argument == "--seed" && i + 1 < argc)
            seed = static_cast<unsigned>(std::stoul(argv[++i]));
        else
            model = juce::File::getCurrentWorkingDirectory().getChildFile(argument);
    }
    if (!model.existsAsFile())
    {
        std::cerr << "korvalin_state_fuzz: no model file given" << std::endl;
        return 2;
    }

    ProjectState withFile;
    withFile.panel.ampChannel = 0;
    withFile.panel.masterDb = -3.0f;
    withFile.tone.fromFile = true;
    withFile.tone.file = model;
    withFile.tone.content = model.loadFileAsString().toStdString();
    withFile.toneFolder = model.getParentDirectory();
    // Two starting points: a default state, and one whose tone comes from the given file with its
    // content carried along.
    const std::pair<std::string, std::string> seeds[] = {partsOf(ProjectState()), partsOf(withFile)};

    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    // 96 samples a block, more than the 64 announced to prepareToPlay. The one processor serves
    // the whole run, so each state is restored over whatever the earlier ones left.
    juce::AudioBuffer<float> buffer(2, 96);
    juce::MidiBuffer midi;
    Mutator mutator(seed);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    int runs = 0, restoredTones = 0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Copies, so the mutations do not pile up in the seeds from run to run.
        auto [text, tone] = seeds[mutator.pick(2)];
        std::string block;
        const size_t rounds = 1 + mutator.pick(3);
        if (mutator.pick(2) == 0)
        {
            // Mutated before framing, so the frame fits the changed text. The other branch frames
            // first and then damages the finished block.
            for (size_t r = 0; r < rounds; ++r)
                mutator.mutateText(text);
            const auto framed = stateblocks::frame(text, tone);
            block.assign(static_cast<const char*>(framed.getData()), framed.getSize());
        }
        else
        {
            const auto framed = stateblocks::frame(text, tone);
            block.assign(static_cast<const char*>(framed.getData()), framed.getSize());
            for (size_t r = 0; r < rounds; ++r)
                mutator.mutateBytes(block);
        }
        processor.setStateInformation(block.data(), static_cast<int>(block.size()));
        restoredTones += processor.getModelPlayer().playing().fromFile;
        // The sine is written again for each run because processBlock works in place and has
        // overwritten it. The second channel keeps what the last block left there.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.5f * std::sin(0.1f * static_cast<float>(i)));
        processor.processBlock(buffer, midi);
        ++runs;
    }
    std::cout << runs << " states, " << restoredTones << " of them restored a tone from a file" << std::endl;
    return runs > 0 ? 0 : 1;
}
