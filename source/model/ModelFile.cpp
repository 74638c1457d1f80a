#include "ModelFile.h"

#include "ModelLimits.h"
#include "files/RegularFile.h"

#include <algorithm>

juce::Result ModelFile::read(const juce::File& file, std::string& bytes)
{
    RegularFile opened(file.getFullPathName().toStdString());
    if (opened.refusal() == RegularFile::Refusal::notRegular)
        return juce::Result::fail("is not a regular file");
    if (!opened.isOpen())
        return juce::Result::fail("cannot be read");

    // Whole chunks only, which files such as the kernel's page map need; what lies past the limit's first
    // byte is dropped.
    constexpr juce::int64 limit = ModelLimits::fileBytes;
    char chunk[65536];
    while (static_cast<juce::int64>(bytes.size()) <= limit)
    {
        const juce::int64 got = opened.read(chunk, sizeof(chunk));
        if (got < 0)
            return juce::Result::fail("cannot be read");
        if (got == 0)
            break;
        const auto room = limit + 1 - static_cast<juce::int64>(bytes.size());
        bytes.append(chunk, static_cast<size_t>(std::min(got, room)));
    }
    return juce::Result::ok();
}
