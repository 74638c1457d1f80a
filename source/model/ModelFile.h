#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Reads a model file's bytes safely: only a regular file, opened without blocking on special files
    (files/RegularFile), and never more than ModelLimits::fileBytes + 1 bytes, whatever the file's size
    says. */
class ModelFile
{
  public:
    /** Message thread: reads the file into bytes. Fails with "cannot be read" or "is not a regular file"
        (a FIFO, a device, a folder); bytes then holds nothing useful. A file of more than fileBytes bytes
        reads as fileBytes + 1 of them, which the caller refuses as too large. */
    static juce::Result read(const juce::File& file, std::string& bytes);
};
