#include "SilencedOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

SilencedOutput::SilencedOutput()
{
    // What the tool wrote before goes out first; what is buffered while silenced is flushed into /dev/null.
    std::fflush(nullptr);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0)
        return;
    savedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedOutput >= 0)
        ::dup2(sink, STDOUT_FILENO);
    if (savedError >= 0)
        ::dup2(sink, STDERR_FILENO);
    ::close(sink);
}

SilencedOutput::~SilencedOutput()
{
    std::fflush(nullptr);
    if (savedOutput >= 0)
    {
        ::dup2(savedOutput, STDOUT_FILENO);
        ::close(savedOutput);
    }
    if (savedError >= 0)
    {
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
    }
}
