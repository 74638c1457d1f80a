#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

/** A WAV file that a tool writes where its user asked, through libsndfile, destroying nothing on the way.
    It writes only to a new path or over a regular file (through a link, over the file the link leads
    to), never over one of the tool's own inputs, and it writes into a temporary file beside the target
    that takes the target's place only when it is complete. Until then, and when the tool fails or is
    stopped by SIGINT, SIGTERM or SIGHUP, the target stays as it was and the temporary file is removed.
    A file of more than a WAV header's 4 GiB is written as RF64. One at a time in a process, used by
    the tool's main thread. */
class AudioOutputFile
{
  public:
    /** Checks path against what it names now and against inputs (the files the tool reads, which it must
        not be under any spelling, link or hard link), then opens the temporary file. sampleRate: a whole
        number of Hz within AudioRates; bits: 16 or 24 for integer, 32 for float samples; frames: how
        many will be written, at most. Throws std::runtime_error with a one-line reason naming the file. */
    AudioOutputFile(const std::string& path, const std::vector<std::string>& inputs, double sampleRate,
                    int channels, int bits, std::int64_t frames);
    /** Removes the temporary file unless commit() put it in place. */
    ~AudioOutputFile();
    AudioOutputFile(const AudioOutputFile&) = delete;
    AudioOutputFile& operator=(const AudioOutputFile&) = delete;

    /** Writes samples as a whole mono file at path, in the same way: opens, writes and commits. */
    static void writeMono(const std::string& path, const std::vector<float>& samples, double sampleRate,
                          int bits);

    /** Appends count frames, one array of count samples for each channel; integer samples beyond -1..1
        are clipped. Throws std::runtime_error, also for frames beyond those the file was opened for. */
    void write(const float* const* samples, int count);

    /** Finishes the file, makes it durable and renames it over the target. Throws std::runtime_error,
        leaving the target as it was. */
    void commit();

  private:
    struct CloseFile
    {
        void operator()(sf_private_tag* file) const;
    };

    [[noreturn]] void fail(const std::string& reason) const;
    void discard();

    std::string path;      // as the user gave it, for messages
    std::string target;    // the file that will be replaced: path, or where its link leads
    std::string temporary; // beside the target
    int descriptor = -1;
    int channelCount = 0;
    std::int64_t framesLeft = 0;
    std::unique_ptr<sf_private_tag, CloseFile> writer; // closed before the descriptor
    std::vector<float> interleaved;                    // one write's frames as libsndfile takes them
    bool committed = false;
};
