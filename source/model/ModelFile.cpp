#include "ModelFile.h"

#include "ModelLimits.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>

namespace
{
constexpr juce::int64 limit = ModelLimits::fileBytes;

// Whole chunks only, which files such as the kernel's page map need; what lies past the limit's first byte
// is dropped.
template <typename ReadChunk>
juce::Result readChunks(ReadChunk&& readChunk, std::string& bytes)
{
    char chunk[65536];
    while (static_cast<juce::int64>(bytes.size()) <= limit)
    {
        const juce::int64 got = readChunk(chunk, sizeof(chunk));
        if (got < 0)
            return juce::Result::fail("cannot be read");
        if (got == 0)
            break;
        const auto room = limit + 1 - static_cast<juce::int64>(bytes.size());
        bytes.append(chunk, static_cast<size_t>(std::min(got, room)));
    }
    return juce::Result::ok();
}
} // namespace

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC

// The type is checked before opening, so that a FIFO without a writer cannot block and a device cannot
// stream without end; the open does not block either, and the opened descriptor is checked again in case
// the path was swapped in between.
juce::Result ModelFile::read(const juce::File& file, std::string& bytes)
{
    const juce::String pathName = file.getFullPathName();
    const char* path = pathName.toRawUTF8();
    struct stat info = {};
    if (::stat(path, &info) != 0)
        return juce::Result::fail("cannot be read");
    if (!S_ISREG(info.st_mode))
        return juce::Result::fail("is not a regular file");
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return juce::Result::fail("cannot be read");
    const struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return juce::Result::fail("is not a regular file");

    return readChunks(
        [descriptor](char* chunk, size_t size) -> juce::int64
        {
            for (;;)
            {
                const auto got = ::read(descriptor, chunk, size);
                if (got >= 0 || errno != EINTR)
                    return got;
            }
        },
        bytes);
}

#else

// Elsewhere the framework's own stream, after its own file-type check.
juce::Result ModelFile::read(const juce::File& file, std::string& bytes)
{
    if (file.isDirectory())
        return juce::Result::fail("is not a regular file");
    if (!file.existsAsFile())
        return juce::Result::fail("cannot be read");
    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return juce::Result::fail("cannot be read");
    return readChunks([&stream](char* chunk, size_t size) -> juce::int64
                      { return stream.read(chunk, static_cast<int>(size)); },
                      bytes);
}

#endif
