#pragma once

#include <string>
#include <sys/types.h>

/** The kind of thing a path names, in words, for refusals ("a FIFO", "a folder"). */
class FileKind
{
  public:
    /** The kind that a stat mode says, with its article. Any thread. */
    static std::string describe(mode_t mode);
};
