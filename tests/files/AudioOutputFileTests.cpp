/*
 * Writes WAV files into the tests' temporary folder through the writer and judges them by reading
 * them back, by their first four bytes, or by what the folder holds. The writer is opened with its
 * coding and frame count, takes planar channel pointers piece by piece, and is committed before
 * the reader opens the same path. Bad settings must fail in its constructor. The samples compared
 * are exactly representable in the coding under test, so no comparison allows a tolerance.
 */
#include "files/AudioInputFile.h"
#include "files/AudioOutputFile.h"

#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
std::string temporaryPath(const char* name)
{
    return testmodels::temporaryFolder().getChildFile(name).getFullPathName().toStdString();
}
} // namespace

// Samples that the file's coding holds exactly come back as they went in, whatever pieces they were
// written and read in; integer samples beyond -1..1 are clipped to the coding's ends.
TEST(AudioOutputFile, WritesSamplesThatReadBackAsTheyWentInAndClipsIntegersBeyondFullScale)
{
    constexpr int frames = 100000; // several of the writer's and the reader's pieces for two channels
    for (const int bits : {16, 24, 32})
    {
        SCOPED_TRACE(bits);
        // Integers of the file's size, or any floats.
        std::mt19937 random(static_cast<unsigned>(bits));
        // The spacing of the integer codes once full scale is 1: for 16 bits step is 1/32768 and
        // top is 32768, so the draws run from -32768 to 32767 and become -1 to 32767/32768. A
        // float's 24-bit significand holds these exactly, for 24-bit samples too. The 32-bit case
        // draws floats directly and leaves both at 0.
        const double step = bits == 32 ? 0.0 : std::ldexp(1.0, 1 - bits);
        const int top = bits == 32 ? 0 : 1 << (bits - 1);
        std::vector<std::vector<float>> written(2, std::vector<float>(frames));
        for (auto& channel : written)
            for (auto& sample : channel)
                sample = bits == 32 ? std::uniform_real_distribution<float>(-1.5f, 1.5f)(random)
                                    : static_cast<float>(
                                          std::uniform_int_distribution<int>(-top, top - 1)(random) * step);
        // One sample beyond each end, planted in different channels so that a mix-up of channels
        // would show as well.
        written[0][10] = 2.0f;
        written[1][20] = -3.0f;
        auto expected = written;
        if (bits != 32)
        {
            // The integer range has one code more below zero than above, so the upper end is a
            // step short of 1 while the lower end is exactly -1.
            expected[0][10] = static_cast<float>(1.0 - step);
            expected[1][20] = -1.0f;
        }

        const auto path = temporaryPath("round-trip.wav");
        {
            AudioOutputFile output(path, {}, 48000.0, 2, bits, frames);
            // 777 does not divide 100000: 128 full pieces make 99456 frames and a last one brings
            // 544. The reader's pieces of 1000 end elsewhere, so the two sides' boundaries rarely
            // meet.
            for (int done = 0; done < frames; done += 777)
            {
                const float* pieces[] = {written[0].data() + done, written[1].data() + done};
                output.write(pieces, std::min(777, frames - done));
            }
            output.commit();
        }
        AudioInputFile input(path);
        ASSERT_EQ(input.channels(), 2);
        EXPECT_EQ(input.sampleRate(), 48000.0);
        ASSERT_EQ(input.frames(), frames);
        std::vector<std::vector<float>> read(2, std::vector<float>(frames));
        for (int done = 0; done < frames; done += 1000)
        {
            float* pieces[] = {read[0].data() + done, read[1].data() + done};
            input.read(pieces, std::min(1000, frames - done));
        }
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(input.warnings().empty());
    }
}

TEST(AudioOutputFile, RefusesARateOrASampleSizeThatAWavFileDoesNotTakeAndLeavesNothing)
{
    const auto path = temporaryPath("refused.wav");
    // Each case has one bad value beside a good one: a rate that is zero, fractional, too high or
    // not a number at 24 bits, or a sample size of 8 or 20 bits at 44100 Hz.
    const struct
    {
        double rate;
        int bits;
    } cases[] = {{0.0, 24},      {0.5, 24},          {44100.5, 24},
                 {768001.0, 24}, {4294967295.0, 24}, {std::numeric_limits<double>::quiet_NaN(), 24},
                 {44100.0, 8},   {44100.0, 20}};
    for (const auto& refused : cases)
    {
        SCOPED_TRACE(std::to_string(refused.rate) + " Hz, " + std::to_string(refused.bits) + " bits");
        try
        {
            AudioOutputFile output(path, {}, refused.rate, 1, refused.bits, 1);
            ADD_FAILURE() << "opened";
        }
        catch (const std::runtime_error& error)
        {
            // rfind from position 0 can match at the start alone, so 0 means that the message
            // begins with this text. The rate that follows is left open, since its spelling is not
            // what is tested.
            EXPECT_EQ(std::string(error.what())
                          .rfind("cannot write " + path + ": a WAV file does not take 1 channel(s) of " +
                                     std::to_string(refused.bits) + "-bit samples at ",
                                 0),
                      0u)
                << error.what();
        }
        EXPECT_EQ(testmodels::temporaryFolder().getNumberOfChildFiles(
                      juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "refused*"),
                  0);
        // A name with a leading dot does not match the pattern above, so a leftover hidden file
        // needs a search of its own, without the flag that skips hidden files.
        EXPECT_EQ(testmodels::temporaryFolder().getNumberOfChildFiles(juce::File::findFiles, ".refused*"), 0);
    }
}

// The header is chosen from the frames the file is opened for: a plain WAV header up to its 4 GiB (the one
// every reader takes), RF64 beyond. It takes no more frames than that.
TEST(AudioOutputFile, WritesRf64WhenTheFramesItIsOpenedForOutgrowAWavHeader)
{
    const float samples[] = {0.25f, -0.5f, 1.5f};
    const float* channel = samples;
    // 2^30 mono frames of 4 bytes are 4 GiB of samples, which together with the header no longer
    // fit a 32-bit size. Three frames are written in both cases, so the large one costs no disk
    // space.
    for (const std::int64_t frames : {std::int64_t{3}, std::int64_t{1} << 30})
    {
        SCOPED_TRACE(frames);
        const auto path = temporaryPath("header.wav");
        AudioOutputFile output(path, {}, 44100.0, 1, 32, frames);
        output.write(&channel, 3);
        if (frames == 3)
        {
            // The three frames have used up what the file was opened for. The refused fourth must
            // not spoil them: the commit below still has to succeed.
            EXPECT_THROW(output.write(&channel, 1), std::runtime_error);
        }
        output.commit();
        juce::MemoryBlock bytes;
        ASSERT_TRUE(juce::File(path).loadFileAsData(bytes));
        EXPECT_EQ(bytes.toString().substring(0, 4), frames == 3 ? "RIFF" : "RF64");
        AudioInputFile input(path);
        // The length read back is that of the frames written, also where the file was opened for
        // 2^30.
        ASSERT_EQ(input.frames(), 3);
        float read[3] = {};
        float* destination = read;
        input.read(&destination, 3);
        EXPECT_EQ(std::vector<float>(read, read + 3), std::vector<float>(samples, samples + 3));
    }
}
