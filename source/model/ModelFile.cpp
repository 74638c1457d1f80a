/*
 * Reads a file through RegularFile and reduces its failures to two fixed phrases.
 */
#include "ModelFile.h"

#include "ModelLimits.h"
#include "files/RegularFile.h"

juce::Result ModelFile::read(const juce::File& file, std::string& bytes)
{
    RegularFile opened(file.getFullPathName().toStdString());
    // Comes before the isOpen() test, which a file refused here fails too.
    if (opened.refusal() == RegularFile::Refusal::notRegular)
        return juce::Result::fail("is not a regular file");
    if (!opened.isOpen() || !opened.readAll(bytes, ModelLimits::fileBytes))
        return juce::Result::fail("cannot be read");
    return juce::Result::ok();
}
