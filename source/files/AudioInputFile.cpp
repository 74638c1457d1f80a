#include "AudioInputFile.h"

#include "AudioRates.h"
#include "LibsndfileLog.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace
{
struct Container
{
    int format;
    const char* name;
};

// What is read: containers libsndfile opens with codings it decodes exactly. The lossy and the
// compressed codings (mu-law, ADPCM, GSM, Vorbis, MP3 ...) and the other containers are refused by name.
constexpr std::array<Container, 5> containers{{
    {SF_FORMAT_WAV, "WAV"},
    {SF_FORMAT_WAVEX, "WAV"},
    {SF_FORMAT_RF64, "RF64"},
    {SF_FORMAT_AIFF, "AIFF"},
    {SF_FORMAT_FLAC, "FLAC"},
}};

constexpr std::array<int, 7> codings{SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                                     SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE};

constexpr const char* taken = "(WAV, RF64 and AIFF are read with 8-, 16-, 24- or 32-bit integer or 32- or "
                              "64-bit float samples, and FLAC)";

// libsndfile's short name of a container or a coding: "WAV", "OGG", "U-Law", "IMA ADPCM".
std::string nameOf(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "an unknown format";
    const std::string name = info.name;
    return name.substr(0, name.find(" ("));
}

int bytesPerSample(int coding)
{
    switch (coding)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 4;
    }
}

std::string rateRefusal(std::int64_t rate)
{
    return "its sample rate of " + std::to_string(rate) + " Hz is outside " +
           std::to_string(AudioRates::lowest) + " to " + std::to_string(AudioRates::highest) + " Hz";
}

// Why libsndfile did not open a file: its own reason, or for a header it found incomplete, the rate or
// frame count it could not take.
std::string openRefusal()
{
    const LibsndfileLog log(nullptr);
    if (const auto rate = log.refusedRate(); rate && !AudioRates::holds(static_cast<double>(*rate)))
    {
        // A WAV header's rate is an unsigned 32-bit field, which libsndfile reads into a signed int.
        return rateRefusal(*rate < 0 ? *rate + (std::int64_t{1} << 32) : *rate);
    }
    if (const auto frames = log.refusedFrames(); frames && *frames < 0)
        return "libsndfile cannot tell where its samples end (it counts " + std::to_string(*frames) +
               " frames, as in a WAV file of more than one 'data' chunk)";
    const auto complaint = log.lastComplaint();
    return LibsndfileLog::reason(nullptr) +
           (complaint.empty() ? "" : " (libsndfile's log: " + complaint + ")");
}
} // namespace

void AudioInputFile::CloseFile::operator()(sf_private_tag* opened) const
{
    sf_close(opened);
}

AudioInputFile::AudioInputFile(const std::string& path_) : path(path_), source(path_)
{
    if (!source.isOpen())
        refuse(source.reason());
    SF_INFO info{};
    file.reset(sf_open_fd(source.descriptor(), SFM_READ, &info, SF_FALSE));
    if (file == nullptr)
        refuse(openRefusal());
    checkCoding(info.format);
    if (!AudioRates::holds(info.samplerate))
        refuse(rateRefusal(info.samplerate));
    channelCount = info.channels;
    rate = info.samplerate;
    // libsndfile counts a WAV's or an AIFF's frames from the bytes the file holds, but a FLAC stream's
    // from its header.
    frameCount = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
                     ? countFlacFrames(info.frames)
                     : static_cast<std::int64_t>(info.frames);
    if (frameCount == 0)
        refuse("it holds no audio (0 frames)");
    const int frameBytes = channelCount * bytesPerSample(info.format & SF_FORMAT_SUBMASK);
    for (const auto& claim : LibsndfileLog(file.get()).claimsNotRead(frameCount, frameBytes))
        notes.push_back(path + ": " + claim);
}

AudioInputFile::~AudioInputFile() = default;

void AudioInputFile::read(float* const* destinations, int count)
{
    if (count < 0 || count > frameCount - position)
        throw std::runtime_error(path + " holds no frames past " + std::to_string(frameCount));
    // In pieces, so that reading a whole long file at once needs no interleaved copy of all of it.
    const int piece = std::max(1, 65536 / channelCount);
    for (int done = 0; done < count;)
    {
        const int frames = std::min(piece, count - done);
        interleaved.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channelCount));
        const auto got = sf_readf_float(file.get(), interleaved.data(), frames);
        if (got != frames)
            throw std::runtime_error("cannot read " + path + " past frame " +
                                     std::to_string(position + done + std::max<sf_count_t>(got, 0)) + ": " +
                                     (sf_error(file.get()) != SF_ERR_NO_ERROR
                                          ? LibsndfileLog::reason(file.get())
                                          : std::string("it got shorter")));
        const float* sample = interleaved.data();
        for (int frame = done; frame < done + frames; ++frame)
            for (int channel = 0; channel < channelCount; ++channel)
                destinations[channel][frame] = *sample++;
        done += frames;
    }
    position += count;
}

void AudioInputFile::refuse(const std::string& reason) const
{
    throw std::runtime_error("cannot read " + path + ": " + reason);
}

void AudioInputFile::checkCoding(int format) const
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int coding = format & SF_FORMAT_SUBMASK;
    const auto container = std::find_if(containers.begin(), containers.end(),
                                        [major](const Container& known) { return known.format == major; });
    const std::string name =
        nameOf(coding) + " " + (container == containers.end() ? nameOf(major) : container->name);
    if (container == containers.end() || std::find(codings.begin(), codings.end(), coding) == codings.end())
        refuse(name + " is not supported " + taken);
}

// The frames a FLAC stream really holds, found by decoding it to its end: its header may say more, and
// libsndfile stops where the stream does. A damaged frame is refused; libsndfile does not check the
// stream's MD5 signature.
std::int64_t AudioInputFile::countFlacFrames(std::int64_t claimed)
{
    if (claimed == SF_COUNT_MAX)
        refuse("its FLAC header does not say how many frames it holds");
    const int piece = std::max(1, 65536 / channelCount);
    interleaved.resize(static_cast<std::size_t>(piece) * static_cast<std::size_t>(channelCount));
    std::int64_t held = 0;
    for (sf_count_t got; (got = sf_readf_float(file.get(), interleaved.data(), piece)) > 0;)
        held += got;
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        refuse("its FLAC stream is damaged after frame " + std::to_string(held) + " (" +
               LibsndfileLog::reason(file.get()) + ")");
    if (held < claimed && held > 0)
        notes.push_back(path + ": its FLAC header says " + std::to_string(claimed) +
                        " frames, but the stream holds " + std::to_string(held) + ": reading " +
                        std::to_string(held));
    if (sf_seek(file.get(), 0, SEEK_SET) != 0)
        refuse("its FLAC stream cannot be read again from its start (" + LibsndfileLog::reason(file.get()) +
               ")");
    return held;
}
