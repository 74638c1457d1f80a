#pragma once

#include "rate/RateConverter.h"

#include <memory>

struct SRC_STATE_tag;

/** libsamplerate behind the bridge's converter interface, for the rate benchmark: one of its sinc
    converters (SRC_SINC_FASTEST, SRC_SINC_MEDIUM_QUALITY, SRC_SINC_BEST_QUALITY) at a fixed ratio. */
class SamplerateConverter final : public RateConverter
{
  public:
    /** Off the audio thread: a converter of channels channels, or none when the library refuses the
        ratio. */
    static std::unique_ptr<SamplerateConverter> make(double inputRate, double outputRate, int channels,
                                                     int converterType);
    ~SamplerateConverter() override;

    int process(const float* input, int count, float* output) noexcept override;
    int maxOutputs(int count) const noexcept override;
    void reset() override;

  private:
    SamplerateConverter(SRC_STATE_tag* state, double ratio, int channels);

    SRC_STATE_tag* state;
    double ratio;
    int channels;
};
