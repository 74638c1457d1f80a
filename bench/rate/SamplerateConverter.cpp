/*
 * Converts interleaved float audio at a fixed ratio through libsamplerate's streaming interface.
 * make creates the library's state and hands it to an object that owns it until destruction.
 * process feeds one block and leaves the filter's history in that state, so blocks must come in
 * order until reset starts a new stream.
 */
#include "SamplerateConverter.h"

#include <samplerate.h>

#include <cmath>

std::unique_ptr<SamplerateConverter> SamplerateConverter::make(double inputRate, double outputRate,
                                                               int channels, int converterType)
{
    const double ratio = outputRate / inputRate;
    // Checked before src_new, so a refused ratio leaves nothing to free.
    if (src_is_valid_ratio(ratio) == 0)
        return nullptr;
    int error = 0;
    SRC_STATE* state = src_new(converterType, channels, &error);
    if (state == nullptr)
        return nullptr;
    return std::unique_ptr<SamplerateConverter>(new SamplerateConverter(state, ratio, channels));
}

SamplerateConverter::SamplerateConverter(SRC_STATE_tag* converterState, double outputPerInput, int width)
    : state(converterState), ratio(outputPerInput), channels(width)
{
}

SamplerateConverter::~SamplerateConverter()
{
    src_delete(state);
}

int SamplerateConverter::process(const float* input, int count, float* output) noexcept
{
    // The library takes as much input as its buffer holds per call: call until it has taken everything
    // and has nothing more to give.
    const int room = maxOutputs(count);
    long taken = 0, written = 0;
    while (written < room)
    {
        // Zeroing leaves end_of_input at 0, so the library holds its tail for the next block
        // instead of flushing it.
        SRC_DATA data{};
        data.data_in = input + taken * channels;
        data.input_frames = count - taken;
        data.data_out = output + written * channels;
        data.output_frames = room - written;
        data.src_ratio = ratio;
        src_process(state, &data);
        taken += data.input_frames_used;
        written += data.output_frames_gen;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            break;
    }
    return static_cast<int>(written);
}

int SamplerateConverter::maxOutputs(int count) const noexcept
{
    // Counted in frames: 64 from 48 to 44.1 kHz make 58.8, floored to 58, so room for 60.
    return static_cast<int>(std::floor(count * ratio)) + 2;
}

void SamplerateConverter::reset()
{
    src_reset(state);
}
