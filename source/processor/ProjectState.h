#pragma once

#include "../cabinet/ImpulseResponse.h"
#include "PanelSettings.h"
#include "Tone.h"

#include <juce_core/juce_core.h>

#include <cstddef>

/** What a host's project saves of an amplifier: the panel's settings, the tone that plays (a built-in
    model, or a file by its path and its bytes), the cabinet (its file's path and its impulse response as
    loaded) and the folders the file choosers open in.

    The saved block: the four bytes "KRVS", the block format and the payload's size (32-bit little-endian
    each), then the payload compressed with zlib. The payload: the size of a JSON text (32-bit
    little-endian), the text (settings, the tone's kind and path and how many bytes of it follow, the
    cabinet's path, rate, channels and frames), then the tone's bytes, then the cabinet's samples (32-bit
    little-endian floats, channel after channel). A reader takes what it knows of a later format's text
    and leaves the rest. */
struct ProjectState
{
    PanelSettings panel;
    Tone tone;
    juce::File toneFolder;
    /** Empty when no cabinet is loaded. */
    ImpulseResponse cabinet;
    juce::File cabinetFile;
    juce::File cabinetFolder;

    /** What reading a saved block gave: every part that could be read, the defaults for the rest, and one
        phrase for each part that could not ("the setting \"master\" is out of its range"). */
    struct Reading;

    /** Any thread: the block that read() turns back into this state. */
    static juce::MemoryBlock write(const ProjectState& state);

    /** Any thread: reads a block that write() made, or whatever a host hands back, however damaged,
        hostile or large: the work is bounded by the block's size and largestPayload. An empty block (from
        a version that saved nothing) gives the defaults without a word. */
    static Reading read(const void* data, std::size_t size);

    /** The format write() writes. */
    static constexpr int format = 1;
    /** The most bytes a payload may hold: the largest tone file that loads, the largest cabinet (2
        channels of 10 s at 768 kHz, the highest rate an audio file is read at), and room for the text. A
        block that declares more, or is larger, is refused whole. */
    static constexpr std::size_t largestPayload = 80u * 1024u * 1024u;
    /** The most bytes of JSON text a payload may hold: paths, settings and names. */
    static constexpr std::size_t largestText = 64u * 1024u;
};

struct ProjectState::Reading
{
    ProjectState state;
    juce::StringArray problems;
};
