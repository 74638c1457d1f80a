#pragma once

#include <Eigen/Core>

#include <cstddef>

/** A rewinding history of input frames for a causal convolution: a row per channel that holds the last
    `history` frames with room behind them. Each run of new frames is written right after the history, so a
    reader finds any frame up to `history` back at a fixed offset in contiguous memory, with no modulo per
    sample. It never wraps: when a run would not fit, the history first moves back to the rows' start (a
    rewind), which happens at most once every longestRun + history frames. */
class HistoryBuffer
{
  public:
    /** Loading thread: `channels` rows that keep the last `history` frames, for runs of at most `longestRun`
        frames; every frame is zero. Allocates. */
    void reset(std::size_t channels, std::size_t history, std::size_t longestRun);

    /** Audio thread: where the next `count` frames go (count at most longestRun): channel i of the k-th new
        frame at [i * stride() + k], and the frame d back from it at [i * stride() + k - d] for d up to
        `history`. Rewinds first when they would not fit. Null without channels. */
    float* makeRoom(std::size_t count);

    /** Audio thread: the `count` frames written where makeRoom(count) said become the latest. */
    void advance(std::size_t count) noexcept { next += count; }

    /** Any thread. */
    std::size_t channels() const noexcept { return static_cast<std::size_t>(frames.cols()); }

    /** Any thread: the distance between two channels' rows. */
    std::size_t stride() const noexcept { return static_cast<std::size_t>(frames.rows()); }

    /** Any thread: the floats a history of this shape allocates, in double so that no shape overflows. */
    static double footprintFloats(double channels, double history, double longestRun);

  private:
    // Column i is channel i's row.
    Eigen::MatrixXf frames;
    std::size_t history = 0;
    // The row index that receives the next frame; the history lies just before it.
    std::size_t next = 0;
};
