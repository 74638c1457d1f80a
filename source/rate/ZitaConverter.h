#pragma once

#include "RateConverter.h"

#include <memory>

class Resampler;
class VResampler;

/** A RateConverter on zita-resampler: a windowed-sinc filter of halfLength taps on each side of its centre,
    counted at the lower of the two rates, so that its delay is about halfLength samples of that rate
    whatever the ratio. Rates whose ratio is a fraction with a small enough denominator (all the rates hosts
    offer, and 44.1 and 48 kHz to one another) get the library's exact polyphase Resampler; other ratios
    its VResampler, which interpolates between the phases of a finer table. */
class ZitaConverter final : public RateConverter
{
  public:
    /** The bridge's filter, from the measures in bench/rate: 40 taps a side keep the round trip between
        44.1 and 48 kHz within 1.9 ms, and a cutoff at 0.98 of the lower rate's Nyquist frequency (the
        library's default for this length is 0.935) keeps the passband flat within 0.01 dB up to 0.45 of the
        lower rate while images and aliases that land below it stay 88 dB down (32 taps left them at 80). */
    static constexpr int bridgeHalfLength = 40;
    static constexpr double bridgeCutoff = 0.98;

    /** Off the audio thread: a converter of channels channels from inputRate to outputRate, or none when
        the library cannot convert between them (rates not positive and finite, or down by more than about
        16). halfLength lies within the library's bounds, 8 to 96; cutoff is a fraction of the lower rate's
        Nyquist frequency, where the filter is down 6 dB. */
    static std::unique_ptr<ZitaConverter> make(double inputRate, double outputRate, int channels = 1,
                                               int halfLength = bridgeHalfLength,
                                               double cutoff = bridgeCutoff);
    ~ZitaConverter() override;

    int process(const float* input, int count, float* output) noexcept override;
    int maxOutputs(int count) const noexcept override;
    void reset() override;

  private:
    ZitaConverter(std::unique_ptr<Resampler> exact, std::unique_ptr<VResampler> interpolating, double ratio);

    /** Fills the filter's history with the zeros that put output sample 0 at input sample 0. */
    void prime();

    std::unique_ptr<Resampler> exact;
    std::unique_ptr<VResampler> interpolating;
    double ratio; // output rate / input rate
};
