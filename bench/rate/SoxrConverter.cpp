/*
 * Streams interleaved float audio through libsoxr at a fixed ratio. make builds the resampler from
 * a quality recipe and an optional DFT size, and the object owns it from then on. process passes
 * in a block and collects what is ready, up to the room maxOutputs gives, while the resampler
 * carries the signal's history from call to call.
 */
#include "SoxrConverter.h"

#include <soxr.h>

#include <cmath>

std::unique_ptr<SoxrConverter> SoxrConverter::make(double inputRate, double outputRate, int channels,
                                                   unsigned long recipe, unsigned log2DftSize)
{
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, SOXR_LINEAR_PHASE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // 0 keeps the library's own sizes; 8 sets both to 2^8 = 256 points.
    if (log2DftSize > 0)
    {
        runtime.log2_min_dft_size = log2DftSize;
        runtime.log2_large_dft_size = log2DftSize;
    }
    soxr_error_t error = nullptr;
    // The null io spec selects soxr's default, interleaved 32-bit floats both ways, which is the
    // layout process relies on.
    soxr_t resampler = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, nullptr,
                                   &quality, &runtime);
    if (resampler == nullptr || error != nullptr)
    {
        soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<SoxrConverter>(new SoxrConverter(resampler, outputRate / inputRate, channels));
}

SoxrConverter::SoxrConverter(soxr* soxrResampler, double outputPerInput, int width)
    : resampler(soxrResampler), ratio(outputPerInput), channels(width)
{
}

SoxrConverter::~SoxrConverter()
{
    soxr_delete(resampler);
}

int SoxrConverter::process(const float* input, int count, float* output) noexcept
{
    // The library takes what it has room for and hands out a step's worth per call: call until it has
    // taken everything and has nothing more to give.
    const int room = maxOutputs(count);
    size_t taken = 0;
    int written = 0;
    while (written < room)
    {
        size_t used = 0, made = 0;
        // Once the input is used up this passes a pointer with zero frames, which only drains
        // ready output; a null pointer would tell soxr that the stream has ended.
        soxr_process(resampler, input + taken * static_cast<size_t>(channels),
                     static_cast<size_t>(count) - taken, &used,
                     output + static_cast<size_t>(written * channels), static_cast<size_t>(room - written),
                     &made);
        taken += used;
        written += static_cast<int>(made);
        if (used == 0 && made == 0)
            break;
    }
    return written;
}

int SoxrConverter::maxOutputs(int count) const noexcept
{
    // burst widens the room beyond the plain ratio, as output comes in steps: 64 frames from 48 to
    // 44.1 kHz get 58 + 2 + burst.
    return static_cast<int>(std::floor(count * ratio)) + 2 + burst;
}

void SoxrConverter::reset()
{
    soxr_clear(resampler);
}
