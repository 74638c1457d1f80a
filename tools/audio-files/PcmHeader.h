#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/** Where a WAV or AIFF file keeps its samples and how they are coded, read from its chunks. Only codings
    that are decoded exactly are taken: 8-, 16-, 24- and 32-bit integers and 32- and 64-bit floats, in
    RIFF, RF64, AIFF and AIFF-C files; anything else is refused by name. */
class PcmHeader
{
  public:
    enum class Coding
    {
        unsignedInteger, // 8-bit WAV: 128 is zero
        signedInteger,
        floatingPoint,
    };

    /** True for the first bytes of a RIFF, RF64 or AIFF file. Any thread. */
    static bool recognises(const unsigned char (&start)[12]);

    /** Reads the header of the file of size fileSize, open for reading. Throws std::runtime_error whose
        message (without the file's name) says what is wrong: a chunk that runs past the end, no format or
        no data chunk, a coding this reader does not take. Any thread. */
    static PcmHeader read(std::FILE* file, std::int64_t fileSize);

    /** Bytes of one sample, and of one frame of all channels. */
    int bytesPerSample() const { return bits / 8; }
    int bytesPerFrame() const { return channels * bytesPerSample(); }

    std::string format; // "WAV" or "AIFF"
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0; // bits each sample takes in the file: 8, 16, 24, 32 or 64
    Coding coding = Coding::signedInteger;
    bool bigEndian = false;
    std::int64_t dataOffset = 0; // where the first frame starts
    std::int64_t frames = 0;     // the frames the file holds, never more than its bytes
    std::vector<std::string> warnings;
};
