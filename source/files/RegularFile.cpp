/*
 * Turns a path into either an open descriptor or a recorded refusal, then serves reads from that
 * descriptor. Each failure in the constructor leaves descriptor_ at -1, so callers check isOpen()
 * before they read. readAll() loops over read(), which moves the descriptor's one file position,
 * so it starts where earlier reads stopped.
 */
#include "RegularFile.h"

#include "FileKind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

RegularFile::RegularFile(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        refuse(Refusal::cannotOpen, std::strerror(errno));
        return;
    }
    if (!S_ISREG(status.st_mode))
    {
        refuse(Refusal::notRegular, "it is " + FileKind::describe(status.st_mode) + ", not a regular file");
        return;
    }
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
    {
        refuse(Refusal::cannotOpen, std::strerror(errno));
        return;
    }
    // descriptor_ is not set yet, so the destructor would not close this descriptor: a refusal
    // here has to close it itself.
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(opened);
        refuse(Refusal::notRegular, "it is not a regular file");
        return;
    }
    descriptor_ = opened;
    size_ = static_cast<std::int64_t>(status.st_size);
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::int64_t RegularFile::read(void* destination, std::size_t size)
{
    for (;;)
    {
        const auto got = ::read(descriptor_, destination, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<std::int64_t>(got);
    }
}

bool RegularFile::readAll(std::string& bytes, std::int64_t limit)
{
    // Whole chunks only, which files such as the kernel's page map need; what lies past the limit's first
    // byte is dropped.
    char chunk[65536];
    for (std::int64_t taken = 0; taken <= limit;)
    {
        const std::int64_t got = read(chunk, sizeof(chunk));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // The loop condition keeps limit + 1 - taken at 1 or more. With limit 10 and a first read
        // of 65,536 bytes, kept is 11, taken becomes 11 and the loop ends.
        const auto kept = std::min(got, limit + 1 - taken);
        bytes.append(chunk, static_cast<std::size_t>(kept));
        taken += kept;
    }
    return true;
}

void RegularFile::refuse(Refusal refusal, std::string reason)
{
    refusal_ = refusal;
    reason_ = std::move(reason);
}
