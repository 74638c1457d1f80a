#pragma once

#include <cstddef>
#include <vector>

/** Reads the one flat weight list of a captured amp's network in order, and converts each convolution's
    weights from the file's order to the layout DilatedConvolution::setVariable takes. */
class FlatWeights
{
  public:
    /** Message thread: reads from the start of `weights`, which must outlive this reader. */
    explicit FlatWeights(const std::vector<float>& weights);

    /** Message thread: the next outChannels x inChannels x taps weights, times gain. The file lists them per
        output channel, per input channel, the oldest tap first; the result lists them per tap (the oldest
        first), per input, per output ("W" of DilatedConvolution). Throws std::out_of_range past the end. */
    std::vector<float> convolution(std::size_t outChannels, std::size_t inChannels, std::size_t taps,
                                   float gain = 1.0f);

    /** Message thread: the next count values as they stand (a bias). Throws std::out_of_range past the end.
     */
    std::vector<float> values(std::size_t count);

    /** Message thread: the next value. Throws std::out_of_range past the end. */
    float next();

    /** Message thread: passes over the next count values. Throws std::out_of_range past the end. */
    void skip(std::size_t count);

    /** Any thread: how many values were read. */
    std::size_t position() const noexcept { return read; }

  private:
    const float* take(std::size_t count);

    const std::vector<float>* weights;
    std::size_t read = 0;
};
