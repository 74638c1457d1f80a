/*
 * Finds where a WAV or AIFF file keeps its samples and how they are coded, without reading the
 * samples. PcmHeader::read picks a reader by the form type; that reader walks the chunks with a
 * visitor that collects the format and the data position, then checks the format and counts the
 * frames. The format checks must come before the count, which divides by the frame size. Problems
 * that prevent reading are thrown as std::runtime_error, while a claim of more frames than the
 * file holds becomes a warning.
 */
#include "PcmHeader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
using Bytes = std::vector<unsigned char>;

// Goes from the last byte, the most significant, to the first: 44 AC 00 00 gives 0xAC44, or 44100.
// size is at most 4, what the result can hold.
std::uint32_t littleEndian(const unsigned char* p, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

std::uint64_t littleEndian64(const unsigned char* p)
{
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<std::uint64_t>(littleEndian(p + 4, 4)) << 32 | littleEndian(p, 4);
}

std::uint32_t bigEndian(const unsigned char* p, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

// The 80-bit extended float that AIFF gives its rate in: sign, 15-bit exponent, 64-bit mantissa.
double extendedFloat(const unsigned char* p)
{
    // The mask removes the sign bit. For a rate of 44100 the bytes start 40 0E AC 44, so the
    // exponent is 0x400E, or 16398.
    const int exponent = static_cast<int>(bigEndian(p, 2) & 0x7fff);
    const double mantissa = static_cast<double>(bigEndian(p + 2, 4)) * 4294967296.0 + bigEndian(p + 6, 4);
    // The mantissa was read as a whole number, so 63 comes off along with the bias of 16383. For
    // 44100 that leaves -48, which brings 0xAC44 shifted up by 48 bits back to 44100. A value too
    // large for a double becomes infinity, which checkShape refuses.
    const double value = exponent == 0 && mantissa == 0.0 ? 0.0 : std::ldexp(mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// Replaces bytes outside printable ASCII with '?', so a damaged id cannot break the one-line
// message.
std::string quoted(const unsigned char* id)
{
    std::string name = "'";
    for (int i = 0; i < 4; ++i)
        name += id[i] >= 0x20 && id[i] < 0x7f ? static_cast<char>(id[i]) : '?';
    return name + "'";
}

// Compares exactly four bytes, so a shorter name needs its padding, as in "fmt ".
bool is(const unsigned char* id, const char* name)
{
    return std::memcmp(id, name, 4) == 0;
}

// As many of the size bytes at offset as the file has.
Bytes readAt(std::FILE* file, std::int64_t offset, std::size_t size)
{
    // The result is shorter than size when the file ends early and empty when the seek fails, so
    // callers check its length before they index into it.
    Bytes bytes(size);
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return {};
    bytes.resize(std::fread(bytes.data(), 1, size, file));
    return bytes;
}

[[noreturn]] void refuse(const std::string& reason)
{
    throw std::runtime_error(reason);
}

struct Chunk
{
    unsigned char id[4];
    // Wider than the 32-bit field it comes from, so sums with it do not wrap.
    std::uint64_t size;
    std::int64_t body; // where its contents start
};

// Walks the chunks from the one at position on, calling visit(chunk) until it returns false or the file
// ends. A chunk other than the data that says it is longer than what is left is refused by name: nothing
// after it can be found.
template <typename Visit>
void walkChunks(std::FILE* file, std::int64_t fileSize, bool bigEndianSizes, Visit visit)
{
    // The first chunk follows the 12 bytes of outer id, size and form type. The outer size is not
    // consulted; fileSize sets the limit.
    for (std::int64_t position = 12; position + 8 <= fileSize;)
    {
        const Bytes header = readAt(file, position, 8);
        if (header.size() < 8)
            return;
        Chunk chunk{};
        std::memcpy(chunk.id, header.data(), 4);
        chunk.size = bigEndianSizes ? bigEndian(header.data() + 4, 4) : littleEndian(header.data() + 4, 4);
        chunk.body = position + 8;
        // The visit comes before the length check, so the visitor also sees a data chunk that runs
        // past the end of the file.
        if (!visit(chunk))
            return;
        const auto left = static_cast<std::uint64_t>(fileSize - chunk.body);
        if (chunk.size > left)
        {
            // Sample data that is cut short can still be read up to the end of the file, and
            // countFrames limits it to what is there.
            if (is(chunk.id, "data") || is(chunk.id, "SSND"))
                return;
            refuse("its " + quoted(chunk.id) + " chunk says " + std::to_string(chunk.size) +
                   " bytes, but only " + std::to_string(left) + " follow it in the file");
        }
        // Chunks start at even offsets, so an odd size has a padding byte after it: a 5-byte chunk
        // at 12 has its body at 20 and the next chunk at 26.
        position = chunk.body + static_cast<std::int64_t>(chunk.size + (chunk.size & 1));
    }
}

std::string takenCodings(const char* format)
{
    return std::string("(") + format +
           " is read with 8-, 16-, 24- or 32-bit integer or 32- or 64-bit float samples)";
}

// The frames that the data holds, from the bytes it says it has and the bytes the file has after its start.
void countFrames(PcmHeader& header, const std::string& chunk, std::uint64_t claimedFrames,
                 std::uint64_t dataBytes, std::int64_t fileSize)
{
    // Must not be zero: the callers have already refused 0 channels and any sample size they do
    // not take.
    const auto frameBytes = static_cast<std::uint64_t>(header.bytesPerFrame());
    // An AIFF data offset can lie beyond the end of the file, which would make the difference
    // negative and huge once unsigned.
    const auto inFile = static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize - header.dataOffset));
    // The smallest claim wins and a partial frame is dropped: with 4-byte frames, 1000 claimed and
    // 2002 bytes left in the file, 500 are held. For AIFF the claim and dataBytes come from
    // different chunks and may disagree.
    const std::uint64_t held = std::min(claimedFrames, std::min(dataBytes, inFile) / frameBytes);
    if (claimedFrames == 0)
        refuse("it holds no audio: its " + chunk + " chunk says 0 frames");
    if (held == 0)
        refuse("it holds no audio: its " + chunk + " chunk says " + std::to_string(claimedFrames) +
               " frames, but the file ends before the first");
    if (held < claimedFrames)
        header.warnings.push_back("its " + chunk + " chunk says " + std::to_string(claimedFrames) +
                                  " frames, but the file holds " + std::to_string(held) + ": reading " +
                                  std::to_string(held));
    header.frames = static_cast<std::int64_t>(held);
}

void checkShape(const PcmHeader& header, const std::string& chunk)
{
    if (header.channels == 0)
        refuse("its " + chunk + " chunk says 0 channels");
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(header.sampleRate >= 1.0) || !std::isfinite(header.sampleRate))
        refuse("its " + chunk + " chunk says a sample rate of " + std::to_string(header.sampleRate) + " Hz");
}

// The tail that every standard sub-format of an extensible WAV shares after its two-byte format tag.
constexpr std::array<unsigned char, 14> standardSubFormat{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

void readWavFormat(PcmHeader& header, const Bytes& fmt)
{
    // The fixed fields read below end at byte 16.
    if (fmt.size() < 16)
        refuse("its 'fmt ' chunk is " + std::to_string(fmt.size()) + " bytes, too short for a format");
    unsigned tag = littleEndian(fmt.data(), 2);
    header.channels = static_cast<int>(littleEndian(fmt.data() + 2, 2));
    header.sampleRate = littleEndian(fmt.data() + 4, 4);
    const auto blockAlign = static_cast<int>(littleEndian(fmt.data() + 12, 2));
    header.bits = static_cast<int>(littleEndian(fmt.data() + 14, 2));
    if (tag == 0xfffe)
    {
        // The extensible form has the real tag at byte 24 and the shared 14-byte tail from 26 to
        // 39, hence the 40 bytes. The tail must match before the tag can be read as an ordinary
        // one.
        if (fmt.size() < 40 ||
            !std::equal(standardSubFormat.begin(), standardSubFormat.end(), fmt.begin() + 26))
            refuse("its extensible format names a sub-format that this reader does not know");
        tag = littleEndian(fmt.data() + 24, 2);
    }
    // 1 is integer PCM and 3 is IEEE float, whether given directly or by the sub-format.
    if (tag != 1 && tag != 3)
    {
        char code[8];
        std::snprintf(code, sizeof code, "0x%04x", tag);
        refuse(std::string("WAV of format ") + code + " (a compressed coding) is not supported " +
               takenCodings("WAV"));
    }
    const bool isFloat = tag == 3;
    const bool taken = isFloat
                           ? header.bits == 32 || header.bits == 64
                           : header.bits == 8 || header.bits == 16 || header.bits == 24 || header.bits == 32;
    if (!taken)
        refuse(std::to_string(header.bits) + "-bit " + (isFloat ? "float " : "") + "WAV is not supported " +
               takenCodings("WAV"));
    // WAV stores 8-bit samples unsigned and wider integers signed.
    header.coding = isFloat            ? PcmHeader::Coding::floatingPoint
                    : header.bits == 8 ? PcmHeader::Coding::unsignedInteger
                                       : PcmHeader::Coding::signedInteger;
    checkShape(header, "'fmt '");
    // Samples padded to a larger container would be decoded at the wrong stride. Stereo 24-bit
    // must say 2 * 3 = 6 bytes; a file that says 8 is refused.
    if (blockAlign != header.bytesPerFrame())
        refuse("its 'fmt ' chunk says " + std::to_string(blockAlign) + " bytes a frame, but " +
               std::to_string(header.channels) + " channel(s) of " + std::to_string(header.bits) +
               "-bit samples take " + std::to_string(header.bytesPerFrame()));
}

PcmHeader readWav(std::FILE* file, std::int64_t fileSize, bool rf64)
{
    PcmHeader header;
    header.format = "WAV";
    Bytes fmt;
    bool haveFormat = false;
    bool haveData = false;
    std::uint64_t dataBytes = 0;
    std::uint64_t rf64DataBytes = 0;
    walkChunks(file, fileSize, false,
               [&](const Chunk& chunk)
               {
                   // RF64 keeps its 64-bit sizes in this chunk, with the data size in bytes 8 to
                   // 15, after the RIFF size.
                   if (rf64 && is(chunk.id, "ds64") && chunk.size >= 28)
                   {
                       const Bytes ds64 = readAt(file, chunk.body, 28);
                       if (ds64.size() == 28)
                           rf64DataBytes = littleEndian64(ds64.data() + 8);
                   }
                   else if (is(chunk.id, "fmt ") && !haveFormat)
                   {
                       // Checked here because this visit ends the walk when the data came first,
                       // and the walk then skips its own length check.
                       const auto left = static_cast<std::uint64_t>(fileSize - chunk.body);
                       if (chunk.size > left)
                           refuse("its 'fmt ' chunk says " + std::to_string(chunk.size) +
                                  " bytes, but only " + std::to_string(left) + " follow it in the file");
                       fmt = readAt(file, chunk.body,
                                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size, 40)));
                       haveFormat = true;
                   }
                   else if (is(chunk.id, "data") && !haveData)
                   {
                       header.dataOffset = chunk.body;
                       // In RF64 a 32-bit size of all ones refers to the 64-bit one, so 'ds64' has
                       // to come before the data. Any other size is used as it stands.
                       dataBytes = rf64 && chunk.size == 0xffffffff ? rf64DataBytes : chunk.size;
                       haveData = true;
                   }
                   // Stops as soon as both are found, so later chunks are not examined. Until
                   // then, only the first of each kind counts.
                   return !(haveFormat && haveData);
               });
    if (!haveFormat)
        refuse(std::string("it has no 'fmt ' chunk") +
               (haveData ? " before its data runs to the end of the file" : ""));
    readWavFormat(header, fmt);
    if (!haveData)
        refuse("it has no 'data' chunk");
    // The division drops a trailing partial frame: 4003 bytes of 4-byte frames claim 1000.
    // readWavFormat has made sure that the divisor is not zero.
    countFrames(header, "'data'", dataBytes / static_cast<std::uint64_t>(header.bytesPerFrame()), dataBytes,
                fileSize);
    return header;
}

// Needs the 18 bytes that readAiff has checked. Plain AIFF is big-endian signed integer; for
// AIFF-C the four-character type at byte 18 can change the byte order or the coding.
void readAiffCompression(PcmHeader& header, const Bytes& comm, bool aifc)
{
    const int sampleSize = static_cast<int>(bigEndian(comm.data() + 6, 2));
    header.bits = sampleSize;
    header.bigEndian = true;
    header.coding = PcmHeader::Coding::signedInteger;
    if (aifc)
    {
        if (comm.size() < 22)
            refuse("its 'COMM' chunk is too short to name a compression");
        const unsigned char* type = comm.data() + 18;
        if (is(type, "sowt"))
            header.bigEndian = false;
        else if (is(type, "fl32") || is(type, "FL32") || is(type, "fl64") || is(type, "FL64"))
        {
            header.coding = PcmHeader::Coding::floatingPoint;
            // The third character tells "fl32" from "fl64". The type sets the width here, whatever
            // sample size the chunk gives.
            header.bits = type[2] == '3' ? 32 : 64;
        }
        else if (!is(type, "NONE") && !is(type, "twos"))
            refuse("AIFF-C compressed as " + quoted(type) + " is not supported " + takenCodings("AIFF"));
    }
    if (header.coding == PcmHeader::Coding::signedInteger && sampleSize != 8 && sampleSize != 16 &&
        sampleSize != 24 && sampleSize != 32)
        refuse(std::to_string(sampleSize) + "-bit AIFF is not supported " + takenCodings("AIFF"));
}

PcmHeader readAiff(std::FILE* file, std::int64_t fileSize, bool aifc)
{
    PcmHeader header;
    header.format = "AIFF";
    Bytes comm;
    std::uint64_t dataBytes = 0;
    bool haveData = false;
    walkChunks(file, fileSize, true,
               [&](const Chunk& chunk)
               {
                   if (is(chunk.id, "COMM") && comm.empty())
                   {
                       // 18 bytes of fixed fields and 4 of compression type are enough. An empty
                       // comm also means that no such chunk was seen yet.
                       comm = readAt(file, chunk.body,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size, 22)));
                       if (comm.size() < 18)
                           refuse("its 'COMM' chunk is too short for a format");
                   }
                   else if (is(chunk.id, "SSND") && !haveData)
                   {
                       const Bytes start = readAt(file, chunk.body, 8);
                       const std::uint32_t offset = start.size() == 8 ? bigEndian(start.data(), 4) : 0;
                       // Added in 64 bits, because an offset near the 32-bit limit would wrap and
                       // pass. This check also keeps the subtraction for dataBytes from going
                       // below zero.
                       if (start.size() < 8 || chunk.size < 8 + static_cast<std::uint64_t>(offset))
                           refuse("its 'SSND' chunk is too short for its own offset");
                       // The samples start after two 4-byte fields, offset and block size, and
                       // then offset more bytes. With an offset of 16 that is 24 bytes into the
                       // chunk.
                       header.dataOffset = chunk.body + 8 + offset;
                       dataBytes = chunk.size - 8 - offset;
                       haveData = true;
                   }
                   return comm.empty() || !haveData;
               });
    if (comm.empty())
        refuse("it has no 'COMM' chunk");
    header.channels = static_cast<int>(bigEndian(comm.data(), 2));
    header.sampleRate = extendedFloat(comm.data() + 8);
    readAiffCompression(header, comm, aifc);
    checkShape(header, "'COMM'");
    if (!haveData)
        refuse("it has no 'SSND' chunk");
    countFrames(header, "'COMM'", bigEndian(comm.data() + 2, 4), dataBytes, fileSize);
    return header;
}
} // namespace

bool PcmHeader::recognises(const unsigned char (&start)[12])
{
    // Bytes 4 to 7 are the outer size, which says nothing about the format.
    return ((is(start, "RIFF") || is(start, "RF64")) && is(start + 8, "WAVE")) ||
           (is(start, "FORM") && (is(start + 8, "AIFF") || is(start + 8, "AIFC")));
}

PcmHeader PcmHeader::read(std::FILE* file, std::int64_t fileSize)
{
    const Bytes start = readAt(file, 0, 12);
    if (start.size() < 12)
        refuse("it is too short to be a WAV or AIFF file");
    // Whatever is not WAVE goes to the AIFF reader, so a caller needs recognises() to have
    // accepted the file first.
    if (is(start.data() + 8, "WAVE"))
        return readWav(file, fileSize, is(start.data(), "RF64"));
    return readAiff(file, fileSize, is(start.data() + 8, "AIFC"));
}
