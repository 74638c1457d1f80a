/*
 * Streams interleaved frames through one of zita-resampler's two engines, which make picks for the
 * converter's whole life. Exactly one of the two pointers is set, and process, reset and prime
 * branch on it. Construction and reset both end by priming the filter, so the next frame fed in is
 * frame 0 of a new stream. The caller's output buffer must hold maxOutputs(count) frames, because
 * process offers the library that much room.
 */
#include "ZitaConverter.h"

#include <zita-resampler/resampler.h>
#include <zita-resampler/vresampler.h>

#include <cassert>
#include <cmath>

namespace
{
/** Runs either of the library's resamplers, which share their calling convention but no base class. */
template <typename Library>
int run(Library& resampler, const float* input, int count, float* output, int room) noexcept
{
    resampler.inp_count = static_cast<unsigned int>(count);
    // The library reads its input through a pointer to non-const, but only reads it.
    resampler.inp_data = const_cast<float*>(input);
    resampler.out_count = static_cast<unsigned int>(room);
    resampler.out_data = output;
    resampler.process();
    // The library stops when either count runs out, so input left over here would be lost: the
    // next call overwrites inp_count.
    assert(resampler.inp_count == 0 && "the output had no room for every sample the input completes");
    return room - static_cast<int>(resampler.out_count);
}

/** The library's own start: inpsize() / 2 - 1 zeros (a null input reads as zeros) and no output kept. */
template <typename Library>
void primeWithZeros(Library& resampler)
{
    resampler.inp_count = static_cast<unsigned int>(resampler.inpsize() / 2 - 1);
    resampler.inp_data = nullptr;
    // Room far beyond what the few zeros can yield, so that the input runs out first.
    resampler.out_count = 1u << 30;
    resampler.out_data = nullptr;
    resampler.process();
}

bool isWhole(double rate)
{
    // The upper bound keeps the rate within a 32-bit unsigned int, which make casts it to.
    return rate == std::floor(rate) && rate <= 4.0e9;
}
} // namespace

std::unique_ptr<ZitaConverter> ZitaConverter::make(double inputRate, double outputRate, int channels,
                                                   int halfLength, double cutoff)
{
    if (!(inputRate > 0.0 && outputRate > 0.0 && std::isfinite(inputRate) && std::isfinite(outputRate)) ||
        channels < 1)
        return nullptr;
    const auto width = static_cast<unsigned int>(channels);
    const auto taps = static_cast<unsigned int>(halfLength);
    const double ratio = outputRate / inputRate;
    if (isWhole(inputRate) && isWhole(outputRate))
    {
        auto exact = std::make_unique<Resampler>();
        if (exact->setup(static_cast<unsigned int>(inputRate), static_cast<unsigned int>(outputRate), width,
                         taps, cutoff) == 0)
            return std::unique_ptr<ZitaConverter>(new ZitaConverter(std::move(exact), nullptr, ratio));
    }
    // Also reached by whole rates whose reduced ratio the exact resampler refuses; 44100 to 48000
    // reduces to 147:160 and stays with it.
    auto interpolating = std::make_unique<VResampler>();
    if (interpolating->setup(ratio, width, taps, cutoff) == 0)
        return std::unique_ptr<ZitaConverter>(new ZitaConverter(nullptr, std::move(interpolating), ratio));
    return nullptr;
}

ZitaConverter::ZitaConverter(std::unique_ptr<Resampler> exactResampler,
                             std::unique_ptr<VResampler> interpolatingResampler, double outputPerInput)
    : exact(std::move(exactResampler)), interpolating(std::move(interpolatingResampler)),
      ratio(outputPerInput)
{
    prime();
}

ZitaConverter::~ZitaConverter() = default;

int ZitaConverter::process(const float* input, int count, float* output) noexcept
{
    const int room = maxOutputs(count);
    return exact != nullptr ? run(*exact, input, count, output, room)
                            : run(*interpolating, input, count, output, room);
}

int ZitaConverter::maxOutputs(int count) const noexcept
{
    // count inputs span count * ratio output instants; one more may fall at either end.
    return static_cast<int>(std::floor(count * ratio)) + 2;
}

void ZitaConverter::reset()
{
    if (exact != nullptr)
        exact->reset();
    else
        interpolating->reset();
    // The library's reset clears the priming along with the history; without new zeros the output
    // would start later than a new converter's.
    prime();
}

void ZitaConverter::prime()
{
    if (exact != nullptr)
        primeWithZeros(*exact);
    else
        primeWithZeros(*interpolating);
}
