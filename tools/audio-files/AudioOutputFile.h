#pragma once

#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatWriter;
}

/** A WAV file that a tool writes where its user asked, destroying nothing on the way. It writes only to a
    new path or over a regular file (through a link, over the file the link leads to), never over one of
    the tool's own inputs, and it writes into a temporary file beside the target that takes the target's
    place only when it is complete. Until then, and when the tool fails or is stopped by SIGINT, SIGTERM or
    SIGHUP, the target stays as it was and the temporary file is removed. One at a time in a process, used
    by the tool's main thread. */
class AudioOutputFile
{
  public:
    /** Checks path against what it names now and against inputs (the files the tool reads, which it must
        not be under any spelling, link or hard link), then opens the temporary file. bits: 16 or 24 for
        integer, 32 for float samples. Throws std::runtime_error with a one-line reason naming the file. */
    AudioOutputFile(const std::string& path, const std::vector<std::string>& inputs, double sampleRate,
                    int channels, int bits);
    /** Removes the temporary file unless commit() put it in place. */
    ~AudioOutputFile();
    AudioOutputFile(const AudioOutputFile&) = delete;
    AudioOutputFile& operator=(const AudioOutputFile&) = delete;

    /** Appends count frames, one array of count samples for each channel. Throws std::runtime_error. */
    void write(const float* const* samples, int count);

    /** Finishes the file, makes it durable and renames it over the target. Throws std::runtime_error,
        leaving the target as it was. */
    void commit();

  private:
    [[noreturn]] void fail(const std::string& reason) const;
    void discard();

    std::string path;      // as the user gave it, for messages
    std::string target;    // the file that will be replaced: path, or where its link leads
    std::string temporary; // beside the target
    int descriptor = -1;
    int channelCount = 0;
    int writeError = 0; // errno of the first write that failed
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool committed = false;
};
