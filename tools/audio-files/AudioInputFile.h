#pragma once

#include "PcmHeader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatReader;
}

/** An audio file that a tool reads: WAV (RIFF or RF64), AIFF or AIFF-C, decoded here, or FLAC, through
    the framework. It opens only a regular file (a FIFO, a device or a folder is refused without waiting on
    it), refuses a coding it cannot decode exactly by name, and never yields more frames than the file
    holds. One tool's main thread uses it. */
class AudioInputFile
{
  public:
    /** Opens path and reads its header. Throws std::runtime_error with a one-line reason that names the
        file. */
    explicit AudioInputFile(const std::string& path);
    ~AudioInputFile();
    AudioInputFile(const AudioInputFile&) = delete;
    AudioInputFile& operator=(const AudioInputFile&) = delete;

    int channels() const { return channelCount; }
    double sampleRate() const { return rate; }
    std::int64_t frames() const { return frameCount; }

    /** What the header said that is not as it should be but still lets the file be read, one line each,
        naming the file (a data size beyond the file's end). */
    const std::vector<std::string>& warnings() const { return notes; }

    /** Reads the next count frames, one array of count samples for each channel, scaled to -1..1. Throws
        std::runtime_error when fewer than count frames are left or the file cannot be read. */
    void read(float* const* destinations, int count);

  private:
    struct CloseFile
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::string path;
    std::unique_ptr<std::FILE, CloseFile> file;
    std::optional<PcmHeader> pcm;
    std::unique_ptr<juce::AudioFormatReader> flac;
    int channelCount = 0;
    double rate = 0.0;
    std::int64_t frameCount = 0;
    std::int64_t position = 0;
    std::vector<std::string> notes;
    std::vector<unsigned char> bytes; // one read's worth of interleaved samples as they are in the file
};
