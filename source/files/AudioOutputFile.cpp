#include "AudioOutputFile.h"

#include "AudioRates.h"
#include "FileKind.h"
#include "LibsndfileLog.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// The temporary file that a stopping signal removes; one AudioOutputFile at a time has one.
char pendingTemporary[PATH_MAX + 1];
constexpr std::array<int, 3> stoppingSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, stoppingSignals.size()> previousActions;
std::array<bool, stoppingSignals.size()> replaced{};

extern "C" void removeTemporaryAndStop(int signal)
{
    if (pendingTemporary[0] != '\0')
        ::unlink(pendingTemporary);
    ::raise(signal); // the action is back to the default now: the signal stops the tool as it would have
}

void removeOnStoppingSignals(const std::string& temporary)
{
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
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(stoppingSignals[i], &action, &previousActions[i]);
    }
}

void keepOnStoppingSignals()
{
    for (std::size_t i = 0; i < stoppingSignals.size(); ++i)
        if (replaced[i])
            ::sigaction(stoppingSignals[i], &previousActions[i], nullptr);
    replaced = {};
    pendingTemporary[0] = '\0';
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t modeForANewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

AudioOutputFile::AudioOutputFile(const std::string& path_, const std::vector<std::string>& inputs,
                                 double sampleRate, int channels, int bits, std::int64_t frames)
    : path(path_), target(path_), channelCount(channels), framesLeft(frames)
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
        if (::stat(target.c_str(), &status) != 0)
            fail(std::strerror(errno));
        if (!S_ISREG(status.st_mode))
            fail("it is " + FileKind::describe(status.st_mode) + ", not a regular file; nothing was written");
        for (const auto& input : inputs)
            if (struct stat read; ::stat(input.c_str(), &read) == 0 && sameFile(read, status))
                fail("it is the input file " + input + "; give another output file");
        if (::access(target.c_str(), W_OK) != 0)
            fail(std::strerror(errno));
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
    std::string pattern = folder + "." + name.substr(0, 200) + ".XXXXXX";
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        fail(std::strerror(errno));
    temporary = pattern;
    removeOnStoppingSignals(temporary);
    if (::fchmod(descriptor, mode) != 0)
    {
        const int error = errno;
        discard();
        fail(std::strerror(error));
    }

    SF_INFO format{};
    const bool wholeRate = AudioRates::holds(sampleRate) && sampleRate == std::floor(sampleRate);
    format.samplerate = wholeRate ? static_cast<int>(sampleRate) : 0;
    format.channels = channels;
    // A plain WAV header, which every reader takes, unless the data outgrows its 32-bit sizes.
    const auto dataBytes = static_cast<double>(frames) * channels * (bits / 8);
    const bool rf64 = dataBytes > 4294967295.0 - 1024.0;
    format.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | (bits == 16   ? SF_FORMAT_PCM_16
                                                               : bits == 24 ? SF_FORMAT_PCM_24
                                                                            : SF_FORMAT_FLOAT);
    if (!wholeRate || (bits != 16 && bits != 24 && bits != 32) || sf_format_check(&format) == 0)
    {
        discard();
        std::ostringstream rate;
        rate << sampleRate;
        fail("a WAV file does not take " + std::to_string(channels) + " channel(s) of " +
             std::to_string(bits) + "-bit samples at " + rate.str() + " Hz");
    }
    writer.reset(sf_open_fd(descriptor, SFM_WRITE, &format, SF_FALSE));
    if (writer == nullptr)
    {
        const auto reason = LibsndfileLog::reason(nullptr);
        discard();
        fail(reason);
    }
    // libsndfile gives a float WAV file a PEAK chunk stamped with the time of writing; the same samples
    // make the same file without it. (It gives RF64 none, and this command would add one there.)
    if (!rf64)
        sf_command(writer.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Integers at -1..1 and beyond are clipped, as a converter's output would be, not wrapped.
    sf_command(writer.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioOutputFile::~AudioOutputFile()
{
    if (!committed)
        discard();
}

void AudioOutputFile::writeMono(const std::string& path, const std::vector<float>& samples, double sampleRate,
                                int bits)
{
    AudioOutputFile output(path, {}, sampleRate, 1, bits, static_cast<std::int64_t>(samples.size()));
    const float* channel = samples.data();
    output.write(&channel, static_cast<int>(samples.size()));
    output.commit();
}

void AudioOutputFile::write(const float* const* samples, int count)
{
    if (count > framesLeft)
        fail("it was opened for " + std::to_string(framesLeft) + " more frames, not " +
             std::to_string(count));
    framesLeft -= count;
    // In pieces, so that writing a whole long file at once needs no interleaved copy of all of it.
    const int piece = std::max(1, 65536 / channelCount);
    for (int done = 0; done < count;)
    {
        const int frames = std::min(piece, count - done);
        interleaved.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channelCount));
        float* sample = interleaved.data();
        for (int frame = done; frame < done + frames; ++frame)
            for (int channel = 0; channel < channelCount; ++channel)
                *sample++ = samples[channel][frame];
        if (sf_writef_float(writer.get(), interleaved.data(), frames) != frames)
            fail(LibsndfileLog::reason(writer.get()));
        done += frames;
    }
}

void AudioOutputFile::commit()
{
    // Closing writes the header with the final sizes.
    if (const int error = sf_close(writer.release()); error != SF_ERR_NO_ERROR)
        fail(LibsndfileLog::reason(error));
    if (::fsync(descriptor) != 0 || ::close(std::exchange(descriptor, -1)) != 0 ||
        ::rename(temporary.c_str(), target.c_str()) != 0)
        fail(std::strerror(errno));
    temporary.clear();
    committed = true;
    keepOnStoppingSignals();
}

void AudioOutputFile::CloseFile::operator()(sf_private_tag* file) const
{
    sf_close(file);
}

void AudioOutputFile::fail(const std::string& reason) const
{
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

void AudioOutputFile::discard()
{
    writer.reset();
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    temporary.clear();
    keepOnStoppingSignals();
}
