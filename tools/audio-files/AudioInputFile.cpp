#include "AudioInputFile.h"

#include "FileKind.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// One sample as the file codes it, scaled so that integers span -1..1 as the framework's readers do.
float decode(const unsigned char* p, int size, bool bigEndian, PcmHeader::Coding coding)
{
    std::uint64_t raw = 0;
    for (int i = 0; i < size; ++i)
        raw = raw << 8 | p[bigEndian ? i : size - 1 - i];
    switch (coding)
    {
        case PcmHeader::Coding::floatingPoint:
            if (size == 4)
            {
                const auto bits = static_cast<std::uint32_t>(raw);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                return value;
            }
            else
            {
                double value;
                std::memcpy(&value, &raw, sizeof value);
                return static_cast<float>(value);
            }
        case PcmHeader::Coding::unsignedInteger:
            return static_cast<float>((static_cast<double>(raw) - 128.0) / 128.0);
        case PcmHeader::Coding::signedInteger:
            break;
    }
    const int unused = 64 - 8 * size;
    const auto value = static_cast<std::int64_t>(raw << unused) >> unused;
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - 8 * size));
}
} // namespace

AudioInputFile::AudioInputFile(const std::string& path_) : path(path_)
{
    // Looked at before it is opened, so that a FIFO with no writer or a device is never waited on.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error("cannot read " + path + ": it is " + FileKind::describe(status.st_mode) +
                                 ", not a regular file");
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        throw std::runtime_error("cannot read " + path + ": it is not a regular file");
    }
    file.reset(::fdopen(descriptor, "rb"));
    if (file == nullptr)
    {
        ::close(descriptor);
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }

    unsigned char start[12] = {};
    const std::size_t got = std::fread(start, 1, sizeof start, file.get());
    if (got == sizeof start && PcmHeader::recognises(start))
    {
        try
        {
            pcm = PcmHeader::read(file.get(), static_cast<std::int64_t>(status.st_size));
        }
        catch (const std::runtime_error& error)
        {
            throw std::runtime_error(path + ": " + error.what());
        }
        for (const auto& warning : pcm->warnings)
            notes.push_back(path + ": " + warning);
        channelCount = pcm->channels;
        rate = pcm->sampleRate;
        frameCount = pcm->frames;
        if (fseeko(file.get(), static_cast<off_t>(pcm->dataOffset), SEEK_SET) != 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        return;
    }
    if (got >= 4 && std::memcmp(start, "fLaC", 4) == 0)
    {
        const auto whole =
            juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
        flac.reset(juce::FlacAudioFormat().createReaderFor(new juce::FileInputStream(whole), true));
        if (flac == nullptr)
            throw std::runtime_error(path + ": its FLAC stream cannot be decoded");
        channelCount = static_cast<int>(flac->numChannels);
        rate = flac->sampleRate;
        frameCount = flac->lengthInSamples;
        if (channelCount < 1 || frameCount <= 0)
            throw std::runtime_error(path + ": it holds no audio: its FLAC stream has no frames");
        return;
    }
    throw std::runtime_error("cannot read " + path + " as WAV, AIFF or FLAC audio");
}

AudioInputFile::~AudioInputFile() = default;

void AudioInputFile::read(float* const* destinations, int count)
{
    if (count < 0 || count > frameCount - position)
        throw std::runtime_error(path + " holds no frames past " + std::to_string(frameCount));
    if (flac != nullptr)
    {
        if (!flac->read(destinations, channelCount, position, count))
            throw std::runtime_error("cannot read " + path + " past frame " + std::to_string(position));
        position += count;
        return;
    }
    const int sampleBytes = pcm->bytesPerSample();
    const std::size_t size = static_cast<std::size_t>(count) * static_cast<std::size_t>(pcm->bytesPerFrame());
    bytes.resize(size);
    if (std::fread(bytes.data(), 1, size, file.get()) != size)
        throw std::runtime_error(
            "cannot read " + path + " past frame " + std::to_string(position) +
            (std::ferror(file.get()) ? std::string(": ") + std::strerror(errno) : ": it got shorter"));
    const unsigned char* sample = bytes.data();
    for (int frame = 0; frame < count; ++frame)
        for (int channel = 0; channel < channelCount; ++channel, sample += sampleBytes)
            destinations[channel][frame] = decode(sample, sampleBytes, pcm->bigEndian, pcm->coding);
    position += count;
}
