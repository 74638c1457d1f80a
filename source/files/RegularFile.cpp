#include "RegularFile.h"

#include "FileKind.h"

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

void RegularFile::refuse(Refusal refusal, std::string reason)
{
    refusal_ = refusal;
    reason_ = std::move(reason);
}
