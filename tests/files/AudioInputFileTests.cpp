#include "files/AudioInputFile.h"

#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const juce::File fixtures = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("audio");

// The refusal of path, or "read" when it opens. Opened on a thread of its own, so that an open that
// waits fails the test instead of stalling it: after ten seconds a writer opens path (a FIFO's open
// returns then) and the open is reported as hung.
std::string refusalOf(const std::string& path)
{
    auto open = std::async(std::launch::async,
                           [path]
                           {
                               try
                               {
                                   AudioInputFile file(path);
                                   return std::string("read");
                               }
                               catch (const std::runtime_error& error)
                               {
                                   return std::string(error.what());
                               }
                           });
    if (open.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return open.get();
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    open.wait();
    return "hung for ten seconds";
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}
} // namespace

// readings.json is the table that make_audio_fixtures.py writes beside the fixtures it makes; the render
// tool's test holds the renderer to the same table.
TEST(AudioInputFile, ReadsEachOddFixtureAsTheReadingsTableSays)
{
    const auto table = juce::JSON::parse(fixtures.getChildFile("readings.json"));
    ASSERT_NE(table.getDynamicObject(), nullptr);
    const auto& cases = table.getDynamicObject()->getProperties();
    ASSERT_GE(cases.size(), 25);
    for (const auto& entry : cases)
    {
        const auto path = fixtures.getChildFile(entry.name.toString()).getFullPathName().toStdString();
        const auto& reading = entry.value;
        SCOPED_TRACE(path);
        if (reading.hasProperty("refused"))
        {
            const auto refusal = refusalOf(path);
            EXPECT_TRUE(startsWith(refusal, "cannot read " + path + ": " +
                                                reading["refused"].toString().toStdString()))
                << refusal;
            continue;
        }
        AudioInputFile file(path);
        EXPECT_EQ(file.sampleRate(), static_cast<double>(reading["rate"]));
        ASSERT_EQ(file.channels(), static_cast<int>(reading["channels"]));
        const auto& expected = *reading["samples"].getArray();
        ASSERT_EQ(file.frames(), expected.size());
        std::vector<float> samples(expected.size());
        float* channel = samples.data();
        file.read(&channel, static_cast<int>(samples.size()));
        for (int i = 0; i < expected.size(); ++i)
            EXPECT_EQ(samples[static_cast<size_t>(i)], static_cast<float>(static_cast<double>(expected[i])))
                << "frame " << i;
        const std::vector<std::string> warnings =
            reading.hasProperty("warning")
                ? std::vector<std::string>{path + ": " + reading["warning"].toString().toStdString()}
                : std::vector<std::string>{};
        EXPECT_EQ(file.warnings(), warnings);
        EXPECT_THROW(file.read(&channel, 1), std::runtime_error);
    }
}

TEST(AudioInputFile, RefusesAFifoADeviceAndAFolderWithoutWaitingOnThem)
{
    const auto folder = testmodels::temporaryFolder().getChildFile("special");
    ASSERT_TRUE(folder.createDirectory());
    const auto fifo = folder.getChildFile("pipe.wav").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // nothing writes to it: an open that waits, waits for ever
    const struct
    {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
        {folder.getFullPathName().toStdString(), "it is a folder, not a regular file"},
        {folder.getChildFile("missing.wav").getFullPathName().toStdString(), "No such file or directory"},
    };
    for (const auto& refused : cases)
        EXPECT_EQ(refusalOf(refused.path), "cannot read " + refused.path + ": " + refused.reason);
}
