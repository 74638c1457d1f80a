/*
 * Writes a WAV file through a temporary one beside the target. The constructor vets the path,
 * creates the temporary file, arms the signal handlers and gives the framework's writer a stream
 * on the descriptor; write() then sends samples through that stream. commit() must come last: it
 * finishes the header, syncs, closes and renames, and an object destroyed without it discards the
 * temporary file. The stream and the object share writeError, which keeps the first errno, while
 * the signal handler sees only the file-scope state here.
 */
#include "AudioOutputFile.h"

#include "FileKind.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// The framework's WAV writer writes into this: straight to the temporary file's descriptor, keeping the
// first failure's errno, since the writer itself only says that something failed.
class DescriptorStream : public juce::OutputStream
{
  public:
    // Borrows both: the stream never closes the descriptor, and error refers to the owner's
    // writeError, so the stream must be gone before the owner is.
    DescriptorStream(int descriptor_, int& error_) : descriptor(descriptor_), error(error_) {}

    // Nothing is buffered here; every write has already gone to the descriptor.
    void flush() override {}

    bool setPosition(juce::int64 position) override
    {
        return ::lseek(descriptor, static_cast<off_t>(position), SEEK_SET) == position || failed();
    }

    juce::int64 getPosition() override { return ::lseek(descriptor, 0, SEEK_CUR); }

    bool write(const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            // The system may take fewer bytes than asked: if 1000 of 4096 are written, the next
            // turn offers the remaining 3096 from 1000 bytes further on.
            const ssize_t written = ::write(descriptor, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, since repeating a write that makes no progress could
            // loop for ever.
            if (written <= 0)
                return failed();
            bytes += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

  private:
    bool failed()
    {
        // Later failures often follow from the first, so only that one is kept. An errno of 0
        // becomes EIO, because a zero in error means that nothing failed.
        if (error == 0)
            error = errno != 0 ? errno : EIO;
        return false;
    }

    int descriptor;
    int& error;
};

// The temporary file that a stopping signal removes; one AudioOutputFile at a time has one.
char pendingTemporary[PATH_MAX + 1];
constexpr std::array<int, 3> stoppingSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, stoppingSignals.size()> previousActions;
std::array<bool, stoppingSignals.size()> replaced{};

// Runs in signal context, so it uses only a fixed array and calls that are allowed there, unlink
// and raise.
extern "C" void removeTemporaryAndStop(int signal)
{
    if (pendingTemporary[0] != '\0')
        ::unlink(pendingTemporary);
    ::raise(signal); // the action is back to the default now: the signal stops the tool as it would have
}

void removeOnStoppingSignals(const std::string& temporary)
{
    // Copies at most PATH_MAX characters into an array one longer that starts zeroed, so the last
    // byte stays a terminator. The path is in place before a handler can need it.
    std::strncpy(pendingTemporary, temporary.c_str(), PATH_MAX);
    for (std::size_t i = 0; i < stoppingSignals.size(); ++i)
    {
        // A signal that the tool was told to ignore (nohup) stays ignored.
        struct sigaction current;
        replaced[i] =
            ::sigaction(stoppingSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
        if (!replaced[i])
            continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndStop;
        // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal
        // unblocked, so the raise in the handler takes effect at once instead of waiting for its
        // return.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(stoppingSignals[i], &action, &previousActions[i]);
    }
}

// Puts back only the actions that were replaced, then clears the flags, so a second call changes
// nothing. In commit() this runs after the rename; a signal in between merely tries to unlink a
// name that is gone.
void keepOnStoppingSignals()
{
    for (std::size_t i = 0; i < stoppingSignals.size(); ++i)
        if (replaced[i])
            ::sigaction(stoppingSignals[i], &previousActions[i], nullptr);
    replaced = {};
    pendingTemporary[0] = '\0';
}

// Device and inode together identify a file, so another spelling, a link or a hard link compares
// equal.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// umask can be read only by setting it, so it is put back at once. With a mask of 022 the result
// is 0644. The mode is needed because mkostemp creates its file as 0600.
mode_t modeForANewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

AudioOutputFile::AudioOutputFile(const std::string& path_, const std::vector<std::string>& inputs,
                                 double sampleRate, int channels, int bits)
    : path(path_), target(path_), channelCount(channels)
{
    mode_t mode = 0;
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0)
    {
        if (S_ISLNK(status.st_mode))
        {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr)
                fail("it is a link that leads to no file (" + std::string(std::strerror(errno)) + ")");
            target = resolved;
            std::free(resolved);
        }
        // Overwrites what lstat said about the link with the status of the file it leads to, which
        // the checks below are about.
        if (::stat(target.c_str(), &status) != 0)
            fail(std::strerror(errno));
        if (!S_ISREG(status.st_mode))
            fail("it is " + FileKind::describe(status.st_mode) + ", not a regular file; nothing was written");
        for (const auto& input : inputs)
            if (struct stat read; ::stat(input.c_str(), &read) == 0 && sameFile(read, status))
                fail("it is the input file " + input + "; give another output file");
        if (::access(target.c_str(), W_OK) != 0)
            fail(std::strerror(errno));
        // Keeps the permission bits and drops the file type, so the replacement has the mode of
        // the file it replaces.
        mode = status.st_mode & 07777;
    }
    else if (errno == ENOENT)
        mode = modeForANewFile();
    else
        fail(std::strerror(errno));

    // Beside the target, so that the rename stays on one file system; hidden, and short enough to be a name.
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // For "out/take.wav" this gives "out/.take.wav.XXXXXX", whose six X's mkostemp replaces. The
    // longest name is 1 + 200 + 7 = 208 bytes.
    std::string pattern = folder + "." + name.substr(0, 200) + ".XXXXXX";
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        fail(std::strerror(errno));
    temporary = pattern;
    removeOnStoppingSignals(temporary);
    if (::fchmod(descriptor, mode) != 0)
    {
        // Saved first, because the close and unlink in discard() can change errno. A throwing
        // constructor runs no destructor, hence the explicit discard() before each fail() from
        // here on.
        writeError = errno;
        discard();
        fail(std::strerror(writeError));
    }

    auto* stream = new DescriptorStream(descriptor, writeError);
    writer.reset(juce::WavAudioFormat().createWriterFor(stream, sampleRate,
                                                        static_cast<unsigned int>(channels), bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream; // the writer takes the stream only when it is made
        discard();
        fail("a WAV file does not take " + std::to_string(channels) + " channel(s) of " +
             std::to_string(bits) + "-bit samples at " + std::to_string(sampleRate) + " Hz");
    }
    // Making the writer may already have written a header, so a full disk can show here.
    if (writeError != 0)
    {
        discard();
        fail(std::strerror(writeError));
    }
}

AudioOutputFile::~AudioOutputFile()
{
    if (!committed)
        discard();
}

void AudioOutputFile::write(const float* const* samples, int count)
{
    if (!writer->writeFromFloatArrays(samples, channelCount, count) || writeError != 0)
        fail(std::strerror(writeError != 0 ? writeError : EIO));
}

void AudioOutputFile::commit()
{
    writer.reset(); // writes the header with the final sizes
    if (writeError != 0)
        fail(std::strerror(writeError));
    // The order matters: the contents reach the disk before the name points at them. The
    // descriptor becomes -1 even when close fails, so discard() does not close it twice. After a
    // failure committed stays false and the destructor removes the temporary file.
    if (::fsync(descriptor) != 0 || ::close(std::exchange(descriptor, -1)) != 0 ||
        ::rename(temporary.c_str(), target.c_str()) != 0)
        fail(std::strerror(errno));
    temporary.clear();
    committed = true;
    keepOnStoppingSignals();
}

void AudioOutputFile::fail(const std::string& reason) const
{
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

void AudioOutputFile::discard()
{
    // The writer goes first, since its destructor may still write through the descriptor.
    writer.reset();
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    temporary.clear();
    keepOnStoppingSignals();
}
