#pragma once

#include "RegularFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

/** An audio file that the tools (and the plug-in, for impulse responses) read, through libsndfile: WAV
    (RIFF, extensible or RF64) and AIFF (or AIFF-C) of 8-, 16-, 24- or 32-bit integer or 32- or 64-bit
    float samples, and FLAC. It opens only a regular file (a FIFO, a device or a folder is refused without
    waiting on it), refuses any other coding or container by name, and a rate outside AudioRates, and
    never yields more frames than the file holds: a header that claims more is read as far as the file
    goes, with a warning. Samples are scaled to -1..1 as libsndfile scales them (integers of n bits at
    2^(n-1), 8-bit WAV offset by 128), so that every tool reading the file through libsndfile reads the
    same values. Used by one thread: a tool's main thread, or the plug-in's message thread. */
class AudioInputFile
{
  public:
    /** Opens path and reads its header (and decodes a FLAC stream once, to count the frames it really
        holds). Throws std::runtime_error with a one-line reason that names the file. */
    explicit AudioInputFile(const std::string& path);
    ~AudioInputFile();
    AudioInputFile(const AudioInputFile&) = delete;
    AudioInputFile& operator=(const AudioInputFile&) = delete;

    int channels() const { return channelCount; }
    double sampleRate() const { return rate; }
    std::int64_t frames() const { return frameCount; }

    /** What the header said that is not so but still lets the file be read, one line each, naming the
        file (a data size beyond the file's end, a frame count the stream does not hold). */
    const std::vector<std::string>& warnings() const { return notes; }

    /** Reads the next count frames, one array of count samples for each channel. Throws
        std::runtime_error when fewer than count frames are left or the file cannot be read. */
    void read(float* const* destinations, int count);

  private:
    struct CloseFile
    {
        void operator()(sf_private_tag* file) const;
    };

    [[noreturn]] void refuse(const std::string& reason) const;
    void checkCoding(int format) const;
    std::int64_t countFlacFrames(std::int64_t claimed);

    std::string path;
    RegularFile source;
    std::unique_ptr<sf_private_tag, CloseFile> file; // closed before source
    int channelCount = 0;
    double rate = 0.0;
    std::int64_t frameCount = 0;
    std::int64_t position = 0;
    std::vector<std::string> notes;
    std::vector<float> interleaved; // one read's worth of frames as libsndfile hands them out
};
