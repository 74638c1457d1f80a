#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Reads a model file's bytes safely: only a regular file, never more than ModelLimits::fileBytes + 1
    bytes, whatever the file's size says, and without blocking on special files. On Linux, the BSDs and
    macOS through the system's calls (a FIFO is refused before it is opened, and the open cannot block);
    elsewhere through the framework's file stream, after its own check that the path is a file. */
class ModelFile
{
  public:
    /** Message thread: reads the file into bytes. Fails with "cannot be read" or "is not a regular file"
        (a FIFO, a device, a folder); bytes then holds nothing useful. A file of more than fileBytes bytes
        reads as fileBytes + 1 of them, which the caller refuses as too large. */
    static juce::Result read(const juce::File& file, std::string& bytes);
};
