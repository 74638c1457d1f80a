/*
 * Turns an amplifier's state into one compressed block and back. Writing builds a JSON text,
 * appends the tone's bytes and the cabinet's samples, and compresses it all behind a short header.
 * Reading checks the header, inflates no more than the declared size, parses the text and passes
 * its parts to helpers, which fill the state and add a phrase to one shared list for what they
 * refuse. Only the text says how long the attached parts are, so both directions must keep the
 * same order: text, tone, cabinet.
 */
#include "ProjectState.h"

#include "../files/AudioRates.h"
#include "../model/JsonPreScan.h"
#include "../model/ModelLimits.h"
#include "PanelKnob.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr char magic[4] = {'K', 'R', 'V', 'S'};
// Magic at offset 0, format at 4, payload size at 8; the compressed data starts right after.
constexpr std::size_t headerBytes = 12;

// Puts the number together byte by byte, so neither the machine's byte order nor the pointer's
// alignment matters: the bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The caller makes sure that four
// bytes are there.
std::uint32_t littleEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

juce::String mebibytes(std::size_t bytes)
{
    return juce::String(static_cast<double>(bytes) / (1024.0 * 1024.0), 0) + " MiB";
}

// Inflates at most `limit` bytes of the compressed stream: a block that says it holds little cannot make
// the reader spend more.
juce::MemoryBlock inflated(const unsigned char* data, std::size_t size, std::size_t limit)
{
    juce::MemoryInputStream compressed(data, size, false);
    juce::GZIPDecompressorInputStream stream(compressed);
    juce::MemoryBlock payload;
    juce::MemoryOutputStream out(payload, false);
    char chunk[65536];
    while (out.getDataSize() < limit)
    {
        // The last read is cut to what the limit leaves: for 70000 bytes, at most 65536 and then
        // 4464.
        const int wanted = static_cast<int>(std::min<std::size_t>(sizeof(chunk), limit - out.getDataSize()));
        const int got = stream.read(chunk, wanted);
        // A stream that ends or breaks early gives a shorter payload; the caller judges by the
        // size that came out.
        if (got <= 0)
            break;
        out.write(chunk, static_cast<std::size_t>(got));
    }
    out.flush();
    // The stream may reserve more than it was given, and read takes the block's size as the
    // payload's length.
    payload.setSize(out.getDataSize());
    return payload;
}

// Reads setting by setting: one that is missing, of the wrong type or out of range keeps the value
// it came with and adds a phrase, and the rest are still read.
void readPanel(const juce::var& saved, PanelSettings& panel, juce::StringArray& problems)
{
    const auto problem = [&](const juce::String& key, const juce::String& what)
    { problems.add("the setting \"" + key + "\" " + what); };
    if (saved.getDynamicObject() == nullptr)
    {
        problems.add("the panel's settings are missing");
        return;
    }
    // The words must match exactly, case included: "On" is a problem and leaves the setting as it
    // was.
    const auto choice = [&](const char* key, const char* one, const char* zero, int& into)
    {
        const auto& value = saved[key];
        if (value.isString() && value.toString() == one)
            into = 1;
        else if (value.isString() && value.toString() == zero)
            into = 0;
        else
            problem(key, saved.hasProperty(key) ? "is neither " + juce::String(one) + " nor " + zero
                                                : juce::String("is missing"));
    };
    choice("power", "on", "off", panel.ampState);
    choice("channel", "clean", "lead", panel.ampChannel);
    choice("cabinet", "on", "off", panel.cabinetOn);
    choice("normalise", "on", "off", panel.normalise);
    for (const auto& knob : panelKnobs)
    {
        const auto& value = saved[knob.name];
        // The type is tested before the conversion, as a juce::var would turn a string or a bool
        // into a number too. The range test is a negated "inside", so that a NaN, which fails both
        // comparisons, is refused; the limits themselves pass.
        if (!saved.hasProperty(knob.name))
            problem(knob.name, "is missing");
        else if (!(value.isDouble() || value.isInt() || value.isInt64()))
            problem(knob.name, "is not a number");
        else if (const double number = value; !(number >= knob.minimum && number <= knob.maximum))
            problem(knob.name, "is out of its range");
        else
            panel.*knob.field = static_cast<float>(number);
    }
}

// A JSON integer, or -1 for anything else.
juce::int64 wholeNumber(const juce::var& value)
{
    // -1 lies below what each caller accepts, so a missing key, a string or a double such as 2.0
    // fails its range check.
    return value.isInt() || value.isInt64() ? static_cast<juce::int64>(value) : -1;
}

// juce::File wants an absolute path, so a relative one, or a Windows path read on Linux, gives an
// empty File.
juce::File absoluteFile(const juce::var& path)
{
    return path.isString() && juce::File::isAbsolutePath(path.toString()) ? juce::File(path.toString())
                                                                          : juce::File();
}

// The tone's bytes follow the text in the payload, `rest` of them; returns how many it takes.
std::size_t readTone(const juce::var& saved, const char* bytes, std::size_t rest, Tone& tone,
                     juce::StringArray& problems)
{
    if (saved.getDynamicObject() == nullptr || saved["kind"].toString() == "built-in")
    {
        if (saved.getDynamicObject() == nullptr)
            problems.add("the tone is missing");
        return 0;
    }
    if (saved["kind"].toString() != "file")
    {
        problems.add("the tone is of a kind this version does not know");
        return 0;
    }
    const auto count = wholeNumber(saved["bytes"]);
    // Tested while still signed: converted to std::size_t, -1 would become the largest value there
    // is.
    if (count < 0 || count > ModelLimits::fileBytes)
    {
        problems.add("the tone's size is not one a model file has");
        return 0;
    }
    if (static_cast<std::size_t>(count) > rest)
    {
        problems.add("the saved tone is incomplete");
        // Uses up all that is left, so that no piece of a cut-off tone is read as cabinet samples.
        return rest;
    }
    // The tone is changed only after every check has passed; a refused one stays as the caller
    // passed it.
    tone.fromFile = true;
    tone.file = absoluteFile(saved["path"]);
    tone.content.assign(bytes, static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
}

// The cabinet's samples follow the tone's bytes, `rest` of them; checked as a loaded file's are.
void readCabinet(const juce::var& saved, const char* bytes, std::size_t rest, ProjectState& state,
                 juce::StringArray& problems)
{
    // write leaves the key out when no cabinet is loaded, so its absence is no problem.
    if (saved.isVoid())
        return;
    const auto channels = wholeNumber(saved["channels"]), frames = wholeNumber(saved["frames"]);
    const auto& rateValue = saved["rate"];
    const double rate = rateValue.isDouble() || rateValue.isInt() || rateValue.isInt64()
                            ? static_cast<double>(rateValue)
                            : 0.0;
    // These bounds must come before the product and the casts to int below, which large numbers
    // from the text could overflow. The extra 1.0 leaves room for a length rounded up to a whole
    // frame.
    if (channels < 1 || channels > ImpulseResponse::maxChannels || frames < 1 || !AudioRates::holds(rate) ||
        static_cast<double>(frames) > rate * ImpulseResponse::longestSeconds + 1.0)
    {
        problems.add("the cabinet's shape is not one a cabinet has");
        return;
    }
    const auto count = static_cast<std::size_t>(channels * frames);
    // Tested before the buffer is allocated, so a short block cannot ask for a large one: 2
    // channels of 1000 frames need 8000 bytes.
    if (count * sizeof(float) > rest)
    {
        problems.add("the saved cabinet is incomplete");
        return;
    }
    juce::AudioBuffer<float> samples(static_cast<int>(channels), static_cast<int>(frames));
    // readFloat takes little-endian floats on any machine, as writeFloat makes them, and the loops
    // run in the order write uses.
    juce::MemoryInputStream stream(bytes, count * sizeof(float), false);
    for (int channel = 0; channel < samples.getNumChannels(); ++channel)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample(channel, i, stream.readFloat());
    if (const auto checked =
            ImpulseResponse::fromSamples(samples.getArrayOfReadPointers(), samples.getNumChannels(),
                                         samples.getNumSamples(), rate, state.cabinet);
        checked.failed())
    {
        problems.add("the saved cabinet is not used: " + checked.getErrorMessage());
        return;
    }
    // Set last, so that a refused cabinet leaves no file name behind.
    state.cabinetFile = absoluteFile(saved["path"]);
}
} // namespace

juce::MemoryBlock ProjectState::write(const ProjectState& state)
{
    // A unique_ptr holds each object until release() hands it to a juce::var, which owns it by
    // reference count.
    auto panel = std::make_unique<juce::DynamicObject>();
    // Any power value but 1 is saved as off, but any channel value except 0 as clean: a channel of
    // 2 comes back as 1.
    panel->setProperty("power", state.panel.ampState == 1 ? "on" : "off");
    panel->setProperty("channel", state.panel.cleanChannel() ? "clean" : "lead");
    panel->setProperty("cabinet", state.panel.cabinetOn == 1 ? "on" : "off");
    panel->setProperty("normalise", state.panel.normalise == 1 ? "on" : "off");
    for (const auto& knob : panelKnobs)
        panel->setProperty(knob.name, static_cast<double>(state.panel.*knob.field));

    auto tone = std::make_unique<juce::DynamicObject>();
    tone->setProperty("kind", state.tone.fromFile ? "file" : "built-in");
    if (state.tone.fromFile)
    {
        tone->setProperty("path", state.tone.file.getFullPathName());
        tone->setProperty("bytes", static_cast<juce::int64>(state.tone.content.size()));
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty("format", format);
    root->setProperty("panel", panel.release());
    root->setProperty("tone", tone.release());
    // An empty folder is left out, and absoluteFile turns the missing key back into an empty File.
    if (state.toneFolder != juce::File())
        root->setProperty("toneFolder", state.toneFolder.getFullPathName());
    if (state.cabinetFolder != juce::File())
        root->setProperty("cabinetFolder", state.cabinetFolder.getFullPathName());
    const auto& ir = state.cabinet.getSamples();
    if (!state.cabinet.isEmpty())
    {
        auto cabinet = std::make_unique<juce::DynamicObject>();
        cabinet->setProperty("path", state.cabinetFile.getFullPathName());
        cabinet->setProperty("rate", state.cabinet.getSampleRate());
        cabinet->setProperty("channels", ir.getNumChannels());
        cabinet->setProperty("frames", ir.getNumSamples());
        root->setProperty("cabinet", cabinet.release());
    }
    // As UTF-8 in a std::string, size() counts bytes, which is what read needs to find where the
    // tone begins.
    const auto text = juce::JSON::toString(juce::var(root.release()), true).toStdString();

    juce::MemoryOutputStream payload;
    payload.writeInt(static_cast<int>(text.size()));
    payload.write(text.data(), text.size());
    if (state.tone.fromFile)
        payload.write(state.tone.content.data(), state.tone.content.size());
    for (int channel = 0; channel < ir.getNumChannels(); ++channel)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            payload.writeFloat(ir.getSample(channel, i));

    juce::MemoryOutputStream block;
    block.write(magic, sizeof(magic));
    block.writeInt(format);
    // The size before compression, which read takes as its limit for inflating.
    block.writeInt(static_cast<int>(payload.getDataSize()));
    {
        // The compressor writes out its last bytes when destroyed, so this scope has to end before
        // the block is returned.
        juce::GZIPCompressorOutputStream compressor(block, 9);
        compressor.write(payload.getData(), payload.getDataSize());
    }
    return block.getMemoryBlock();
}

ProjectState::Reading ProjectState::read(const void* data, std::size_t size)
{
    Reading reading;
    if (size == 0)
        return reading;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The size is tested first, which keeps memcmp and the reads at offsets 4 and 8 inside the
    // block.
    if (size < headerBytes || std::memcmp(bytes, magic, sizeof(magic)) != 0)
    {
        reading.problems.add("the saved state is not one Korvalin wrote");
        return reading;
    }
    // The declared size is judged before anything is inflated. The block itself may have up to
    // 83886080 + 1310720 + 12 + 1024 = 85197836 bytes.
    const std::uint32_t payloadSize = littleEndian32(bytes + 8);
    // A payload compresses to less than itself plus a little: a block larger than that is no block of ours.
    if (payloadSize > largestPayload || size > largestPayload + largestPayload / 64 + headerBytes + 1024)
    {
        reading.problems.add("the saved state is larger than the " + mebibytes(largestPayload) +
                             " a state may hold");
        return reading;
    }
    // Only a note: reading goes on, and each part is still checked by itself.
    if (littleEndian32(bytes + 4) > static_cast<std::uint32_t>(format))
        reading.problems.add(
            "the project was saved by a later version: what this one does not know is left out");

    const auto payload = inflated(bytes + headerBytes, size - headerBytes, payloadSize);
    const auto* contents = static_cast<const char*>(payload.getData());
    const std::size_t textSize =
        payload.getSize() >= 4 ? littleEndian32(static_cast<const unsigned char*>(payload.getData())) : 0;
    // The first test guards the last: with fewer than four bytes, getSize() - 4 would wrap to a
    // huge number. In a payload of 100 bytes the text may take up to 96.
    if (payload.getSize() < 4 || textSize > largestText || textSize > payload.getSize() - 4)
    {
        reading.problems.add("the saved state is damaged");
        return reading;
    }
    const auto text = juce::String::fromUTF8(contents + 4, static_cast<int>(textSize));
    juce::var document;
    // A text that fails the scan never reaches the JSON parser.
    if (JsonPreScan::check(text).failed() || juce::JSON::parse(text, document).failed() ||
        document.getDynamicObject() == nullptr)
    {
        reading.problems.add("the saved state is damaged");
        return reading;
    }

    readPanel(document["panel"], reading.state.panel, reading.problems);
    const char* attached = contents + 4 + textSize;
    const std::size_t rest = payload.getSize() - 4 - textSize;
    // Never more than rest, so the subtraction below cannot wrap: with 5000 bytes attached and a
    // tone of 1000, the cabinet starts at 1000 and has 4000 left.
    const std::size_t toneBytes =
        readTone(document["tone"], attached, rest, reading.state.tone, reading.problems);
    readCabinet(document["cabinet"], attached + toneBytes, rest - toneBytes, reading.state, reading.problems);
    // A folder that is missing or not absolute comes back empty and is not reported as a problem.
    reading.state.cabinetFolder = absoluteFile(document["cabinetFolder"]);
    reading.state.toneFolder = absoluteFile(document["toneFolder"]);
    return reading;
}
