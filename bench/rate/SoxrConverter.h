#pragma once

#include "rate/RateConverter.h"

#include <memory>

struct soxr;

/** libsoxr behind the bridge's converter interface, for the rate benchmark: one of its quality recipes
    (SOXR_LQ, SOXR_HQ, ...), linear phase, on one thread, with the library's default DFT sizes or with all
    its DFTs of 2^log2DftSize points, the shortest it allows, which shortens the bursts its output comes in.
 */
class SoxrConverter final : public RateConverter
{
  public:
    /** Off the audio thread: a converter of channels channels, or none when the library refuses the
        rates. log2DftSize 0 keeps the library's defaults. */
    static std::unique_ptr<SoxrConverter> make(double inputRate, double outputRate, int channels,
                                               unsigned long recipe, unsigned log2DftSize);
    ~SoxrConverter() override;

    int process(const float* input, int count, float* output) noexcept override;
    int maxOutputs(int count) const noexcept override;
    void reset() override;

  private:
    SoxrConverter(soxr* resampler, double ratio, int channels);

    /** The most samples the library hands out beyond what the input's length gives, at once: its output
        comes a DFT block at a time. */
    static constexpr int burst = 1 << 18;

    soxr* resampler;
    double ratio;
    int channels;
};
