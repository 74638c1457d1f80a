// Shows that the cabinet allocates nothing on the audio thread: playing, crossfading to a new IR, switching
// off and on, whatever the block lengths and the size it was prepared for.
#include "CabinetFixtures.h"
#include "cabinet/Cabinet.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

TEST(CabinetAllocations, TheAudioThreadAllocatesNothingWhilePlayingCrossfadingAndSwitching)
{
    const auto input = cabfixtures::plucks(48000.0, 20000, 1u);
    const std::vector<float> mono = cabfixtures::cabinetResponse(48000.0, 48000, 2u);
    const std::vector<float> left = cabfixtures::cabinetResponse(44100.0, 30000, 3u, 0),
                             right = cabfixtures::cabinetResponse(44100.0, 30000, 3u, 1);
    const float* monoChannels[] = {mono.data()};
    const float* stereoChannels[] = {left.data(), right.data()};
    // Prepared for 1, all but one of the block lengths below exceed the maximum; prepared for
    // 4096, none does.
    for (const int prepared : {1, 64, 512, 4096})
    {
        Cabinet cabinet;
        cabinet.prepare(48000.0, prepared);
        ASSERT_TRUE(cabinet.load(monoChannels, 1, 48000, 48000.0).wasOk());
        std::vector<float> buffer[2] = {input, input};
        long allocations = 0;
        // Plays in place from the start of the buffers each time, so later passes filter what
        // earlier ones wrote. The lengths add up to 6191 samples, well within the 20000 there are.
        const auto play = [&]
        {
            for (const int channels : {2, 1})
            {
                std::size_t start = 0;
                for (const int length : {64, 256, 1, 1000, 255, 512, 4096, 7})
                {
                    float* block[] = {buffer[0].data() + start, buffer[1].data() + start};
                    // Counts around process alone: load and setEnabled run on this same thread
                    // between passes, and what they allocate must not enter the sum.
                    AllocationCounter::start();
                    cabinet.process(block, channels, length);
                    allocations += AllocationCounter::stop();
                    start += static_cast<std::size_t>(length);
                }
            }
        };
        play();
        // Replaces a mono response at the chain's rate with a stereo one at 44.1 kHz, so the next
        // pass takes up a cabinet with another channel count and a length fitted to 48 kHz.
        ASSERT_TRUE(cabinet.load(stereoChannels, 2, 30000, 44100.0).wasOk());
        play();
        ASSERT_TRUE(cabinet.setEnabled(false).wasOk());
        play();
        ASSERT_TRUE(cabinet.setEnabled(true).wasOk());
        play();
        EXPECT_EQ(allocations, 0) << "prepared for " << prepared;
    }
}
