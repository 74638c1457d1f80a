/*
 * Writes numbered frames into the history buffer and reads them back at negative offsets from the
 * write position. Each round asks makeRoom for a run, fills the frames at the returned pointer,
 * with channel i lying i strides further on, and then calls advance, which makes those frames part
 * of the history. When the write position jumps back, the latest history frames must still lie
 * directly before it.
 */
#include "HistoryBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Frame n of channel i holds this value; frames before the first are zero.
float frameValue(std::size_t channel, long frame)
{
    // The added 1 keeps written frames from being zero, so a zero can stand for a frame before the
    // first: channel 1, frame 0 holds 1001.
    return frame < 0 ? 0.0f : static_cast<float>(1000 * channel + static_cast<std::size_t>(frame) + 1);
}

// `runs` is cycled, and none of its lengths may exceed `longestRun`, the length the buffer is
// reset for.
struct HistoryCase
{
    std::size_t history;
    std::size_t longestRun;
    std::vector<std::size_t> runs;
};

TEST(HistoryBuffer, EveryFrameOfTheHistoryIsReadBackAtItsDistanceAcrossRewinds)
{
    const std::size_t channels = 3;
    // A dilated convolution's history ((width - 1) * dilation: 2 * 5, 3 * 100), none, and runs of every
    // length up to the longest, so that rewinds fall at different places in a run.
    for (const HistoryCase& test : {HistoryCase{10, 4, {1, 4, 3, 2, 4, 4}},
                                    HistoryCase{300, 128, {128, 1, 77}}, HistoryCase{0, 8, {8, 3}}})
    {
        SCOPED_TRACE("history " + std::to_string(test.history));
        HistoryBuffer buffer;
        buffer.reset(channels, test.history, test.longestRun);
        EXPECT_EQ(static_cast<double>(buffer.stride() * channels),
                  HistoryBuffer::footprintFloats(channels, static_cast<double>(test.history),
                                                 static_cast<double>(test.longestRun)));
        long written = 0;
        for (std::size_t run = 0; written < 2000; ++run)
        {
            const std::size_t count = test.runs[run % test.runs.size()];
            float* room = buffer.makeRoom(count);
            ASSERT_NE(room, nullptr);
            for (std::size_t i = 0; i < channels; ++i)
                for (std::size_t k = 0; k < count; ++k)
                {
                    const long frame = written + static_cast<long>(k);
                    // What a tap reads d frames back, within the history or the run itself.
                    for (std::size_t d = 1; d <= test.history + k; ++d)
                        ASSERT_EQ(room[i * buffer.stride() + k - d],
                                  frameValue(i, frame - static_cast<long>(d)))
                            << "channel " << i << " frame " << frame << " distance " << d;
                    room[i * buffer.stride() + k] = frameValue(i, frame);
                }
            buffer.advance(count);
            written += static_cast<long>(count);
        }
    }
}

TEST(HistoryBuffer, ARewindMovesTheLastHistoryFramesToTheRowsStartAtMostOncePerHistoryAndRun)
{
    const std::size_t history = 6, run = 4, channels = 2;
    HistoryBuffer buffer;
    buffer.reset(channels, history, run);
    // No advance follows this call, so the loop's first makeRoom asks for the same room again and
    // does not count as a rewind.
    const float* start = buffer.makeRoom(run);
    long written = 0;
    int rewinds = 0;
    const float* previous = start;
    for (int n = 0; n < 100; ++n)
    {
        float* room = buffer.makeRoom(run);
        if (room < previous)
        {
            ++rewinds;
            EXPECT_EQ(room, start);
            for (std::size_t i = 0; i < channels; ++i)
                for (std::size_t d = 1; d <= history; ++d)
                    EXPECT_EQ(room[i * buffer.stride() - d], frameValue(i, written - static_cast<long>(d)));
        }
        for (std::size_t i = 0; i < channels; ++i)
            for (std::size_t k = 0; k < run; ++k)
                room[i * buffer.stride() + k] = frameValue(i, written + static_cast<long>(k));
        buffer.advance(run);
        written += static_cast<long>(run);
        previous = room;
    }
    EXPECT_GT(rewinds, 0);
    // 100 runs of 4 write 400 frames, and a history and run together are 10, so at most 41 rewinds
    // are allowed; moving the history on every run would give far more.
    EXPECT_LE(rewinds, static_cast<int>(written) / static_cast<int>(history + run) + 1);
}

TEST(HistoryBuffer, WithoutChannelsThereIsNoRoom)
{
    HistoryBuffer buffer;
    buffer.reset(0, 4, 8);
    for (int n = 0; n < 10; ++n)
    {
        // Null is the expected answer here, and advance must still be callable after it.
        EXPECT_EQ(buffer.makeRoom(8), nullptr);
        buffer.advance(8);
    }
}
} // namespace
