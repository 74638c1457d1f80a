#include "HistoryBuffer.h"

#include <algorithm>

namespace
{
// Without history every run starts at the row's start. Otherwise the row holds history + 2 runs and the
// history behind them, so a rewind happens at most once every history + run frames and never moves the
// history onto itself.
template <typename Count>
Count rowLength(Count history, Count run)
{
    return history == 0 ? run : 2 * (history + run);
}
} // namespace

void HistoryBuffer::reset(std::size_t channels, std::size_t historyFrames, std::size_t longestRun)
{
    history = historyFrames;
    frames.setZero(static_cast<Eigen::Index>(rowLength(history, longestRun)),
                   static_cast<Eigen::Index>(channels));
    next = history;
}

float* HistoryBuffer::makeRoom(std::size_t count)
{
    if (next + count > stride())
    {
        for (Eigen::Index i = 0; i < frames.cols(); ++i)
        {
            float* row = frames.col(i).data();
            std::copy(row + next - history, row + next, row);
        }
        next = history;
    }
    return frames.cols() == 0 ? nullptr : frames.data() + next;
}

double HistoryBuffer::footprintFloats(double channels, double historyFrames, double longestRun)
{
    return channels * rowLength(historyFrames, longestRun);
}
