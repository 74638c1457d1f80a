#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The tone that plays: a built-in model, or a file the user chose, kept by where it was and by the bytes it
    held when it loaded, so that it plays the same when the file has since moved or changed. */
struct Tone
{
    bool fromFile = false;
    /** The channel whose built-in model plays (1 clean, 0 lead), when not from a file. */
    int builtInChannel = 1;
    juce::File file;
    std::string content;
    /** Whether content came from a saved project because the file no longer holds it (moved, changed or
        deleted since). */
    bool savedCopy = false;

    /** Any thread: the file's name, or empty for a built-in model. */
    juce::String name() const { return fromFile ? file.getFileName() : juce::String(); }
};
