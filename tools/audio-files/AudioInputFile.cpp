/*
 * Opens a WAV, AIFF or FLAC file and hands out its frames in order, as one float array per
 * channel. The constructor checks that the path is a regular file, then chooses by its first
 * bytes: a PCM header is parsed and the file left at its first sample, while FLAC goes to JUCE's
 * reader after one full decode that counts its frames. Whether the FLAC reader is set tells read()
 * which way to go. Both ways share one position, which moves on only when a read succeeds.
 * Failures are thrown as runtime errors that name the path.
 */
#include "AudioInputFile.h"

#include "FileKind.h"

#include <FLAC/stream_decoder.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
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
    // Gathers the bytes most significant first, whatever their order in the file. Little-endian
    // 16-bit 00 40 gives 0x4000 = 16384, which the signed branch below scales by 2^-15 to 0.5.
    std::uint64_t raw = 0;
    for (int i = 0; i < size; ++i)
        raw = raw << 8 | p[bigEndian ? i : size - 1 - i];
    switch (coding)
    {
        case PcmHeader::Coding::floatingPoint:
            if (size == 4)
            {
                // Copied bit by bit, since reading an integer through a float pointer is undefined
                // behaviour. A size other than 4 is taken as an 8-byte double.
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
            // Meant for single bytes, whose midpoint is 128: 0 becomes -1, 128 becomes 0 and 255
            // becomes about 0.992.
            return static_cast<float>((static_cast<double>(raw) - 128.0) / 128.0);
        case PcmHeader::Coding::signedInteger:
            break;
    }
    // Moving the sample to the top of 64 bits puts its sign bit in bit 63, and the shift back down
    // copies that sign. For 24 bits the shift is 40, so 0xFFFFFF becomes -1 and not 16777215.
    const int unused = 64 - 8 * size;
    const auto value = static_cast<std::int64_t>(raw << unused) >> unused;
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - 8 * size));
}
// The frames a FLAC stream really holds, found by decoding it to its end: its header may say more (or
// nothing), and a reader that trusts it hands out silence for what is not there. Throws on a damaged frame
// or samples that do not match the stream's MD5 signature.
std::int64_t countFlacFrames(const std::string& path)
{
    // The decoder takes plain function pointers, so the callbacks capture nothing and get this
    // through their data argument.
    struct Count
    {
        std::uint64_t frames = 0;
        const char* damage = nullptr;
        std::uint64_t damagedAt = 0;
    } count;
    const auto write =
        [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data)
    {
        // The block size counts samples per channel, which is frames. The samples themselves are
        // ignored.
        static_cast<Count*>(data)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& found = *static_cast<Count*>(data);
        // The decoder goes on after an error and may report more, so the first one is kept, with
        // the number of frames decoded before it.
        if (found.damage == nullptr)
        {
            found.damage = status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC    ? "it loses sync"
                           : status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER ? "a frame header is bad"
                           : status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH
                               ? "a frame does not match its CRC"
                               : "it cannot be parsed";
            found.damagedAt = found.frames;
        }
    };
    const std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(
        FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        throw std::runtime_error("cannot read " + path + ": no memory for a FLAC decoder");
    // Off by default, and it has to be set before the decoder is initialised.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    if (FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), write, nullptr, error, &count) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw std::runtime_error("cannot read " + path + " as FLAC");
    // Reaching the end is not proof of a sound stream, because damage is reported through the
    // error callback. The signature is compared in finish, so both calls come before the verdicts,
    // and known damage is reported first as the most precise cause.
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) != 0;
    const bool matches = FLAC__stream_decoder_finish(decoder.get()) != 0;
    if (count.damage != nullptr)
        throw std::runtime_error(path + ": its FLAC stream is damaged after frame " +
                                 std::to_string(count.damagedAt) + " (" + count.damage + ")");
    if (!decoded)
        throw std::runtime_error(path + ": its FLAC stream cannot be decoded");
    if (!matches)
        throw std::runtime_error(path + ": its FLAC samples do not match the stream's MD5 signature");
    return static_cast<std::int64_t>(count.frames);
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
    // Should the path have become a FIFO since the check above, O_NONBLOCK keeps open from waiting
    // for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    // Checks what was really opened, as the path may name something else by now. This also
    // refreshes the size that the PCM header is read against.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        throw std::runtime_error("cannot read " + path + ": it is not a regular file");
    }
    // From here the stream owns the descriptor, so it is closed by hand only if fdopen fails.
    file.reset(::fdopen(descriptor, "rb"));
    if (file == nullptr)
    {
        ::close(descriptor);
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }

    // A file shorter than this cannot be PCM, but four bytes are enough to go on to the FLAC
    // check.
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
        // read() never seeks in PCM data, so the stream must stand at the first sample before it
        // is used.
        if (fseeko(file.get(), static_cast<off_t>(pcm->dataOffset), SEEK_SET) != 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        return;
    }
    if (got >= 4 && std::memcmp(start, "fLaC", 4) == 0)
    {
        // juce::File wants an absolute path, so a relative one is resolved against the working
        // directory. An absolute one stays as it is.
        const auto whole =
            juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
        // The reader takes over the input stream, and true has the stream deleted if no reader can
        // be made.
        flac.reset(juce::FlacAudioFormat().createReaderFor(new juce::FileInputStream(whole), true));
        if (flac == nullptr)
            throw std::runtime_error(path + ": its FLAC stream cannot be decoded");
        channelCount = static_cast<int>(flac->numChannels);
        rate = flac->sampleRate;
        const std::int64_t held = countFlacFrames(path);
        const std::int64_t claimed = flac->lengthInSamples;
        if (claimed <= 0)
            throw std::runtime_error(path + ": its FLAC header does not say how many frames it holds");
        if (held == 0)
            throw std::runtime_error(path + ": it holds no audio: its FLAC stream has no frames");
        // With 48000 frames claimed and 44100 held, 44100 are offered and a note says so. Frames
        // beyond the claim are left out.
        frameCount = std::min(claimed, held);
        if (held < claimed)
            notes.push_back(path + ": its FLAC header says " + std::to_string(claimed) +
                            " frames, but the stream holds " + std::to_string(held) + ": reading " +
                            std::to_string(held));
        return;
    }
    throw std::runtime_error("cannot read " + path + " as WAV, AIFF or FLAC audio");
}

AudioInputFile::~AudioInputFile() = default;

// Needs one destination per channel, each with room for count floats.
void AudioInputFile::read(float* const* destinations, int count)
{
    // Comparing with what is left avoids a sum that could overflow. Exactly the remaining frames,
    // or none, is allowed.
    if (count < 0 || count > frameCount - position)
        throw std::runtime_error(path + " holds no frames past " + std::to_string(frameCount));
    if (flac != nullptr)
    {
        if (!flac->read(destinations, channelCount, position, count))
            throw std::runtime_error("cannot read " + path + " past frame " + std::to_string(position));
        position += count;
        return;
    }
    // In pieces, so that reading a whole long file at once needs no copy of all its bytes.
    constexpr int piece = 65536;
    const int sampleBytes = pcm->bytesPerSample();
    // 150000 frames are read as 65536, 65536 and 18928. The 64-bit counter cannot overflow when
    // count is near the top of int.
    for (std::int64_t done = 0; done < count; done += piece)
    {
        const int frames = static_cast<int>(std::min<std::int64_t>(piece, count - done));
        const std::size_t size =
            static_cast<std::size_t>(frames) * static_cast<std::size_t>(pcm->bytesPerFrame());
        bytes.resize(size);
        if (std::fread(bytes.data(), 1, size, file.get()) != size)
            throw std::runtime_error(
                "cannot read " + path + " past frame " + std::to_string(position + done) +
                (std::ferror(file.get()) ? std::string(": ") + std::strerror(errno) : ": it got shorter"));
        // Channels are interleaved, so this pointer runs straight through the piece while frame
        // indexes the whole request, not the piece.
        const unsigned char* sample = bytes.data();
        for (auto frame = done; frame < done + frames; ++frame)
            for (int channel = 0; channel < channelCount; ++channel, sample += sampleBytes)
                destinations[channel][frame] = decode(sample, sampleBytes, pcm->bigEndian, pcm->coding);
    }
    position += count;
}
