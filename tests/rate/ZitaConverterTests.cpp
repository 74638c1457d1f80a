// The bridge's converter on zita-resampler: output sample j is the input's signal at input time
// j * inputRate / outputRate, a reset gives the same output as a new converter, no call writes more than it
// said it might, and rates the library cannot convert are refused.
#include "SignalMeasures.h"
#include "rate/ZitaConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// 44.1 to 48 kHz both ways, a large ratio, and NTSC's 44,056 Hz, which takes the interpolating resampler.
const std::pair<double, double> ratios[] = {
    {44100.0, 48000.0}, {48000.0, 44100.0}, {8000.0, 44100.0}, {192000.0, 44100.0}, {44056.0, 48000.0}};

/** Feeds input in calls of random lengths from seed; checks every call against maxOutputs. */
std::vector<float> convert(RateConverter& converter, const std::vector<float>& input, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 700);
    std::vector<float> output, room;
    for (std::size_t start = 0; start < input.size();)
    {
        const int count = std::min(length(random), static_cast<int>(input.size() - start));
        room.assign(static_cast<std::size_t>(converter.maxOutputs(count)) + 64, 0.0f);
        const int made = converter.process(input.data() + start, count, room.data());
        EXPECT_LE(made, converter.maxOutputs(count));
        output.insert(output.end(), room.begin(), room.begin() + made);
        start += static_cast<std::size_t>(count);
    }
    return output;
}
} // namespace

TEST(ZitaConverter, PutsOutputSampleJAtTheInputsTimeOfJTimesTheRatio)
{
    for (const auto& [in, out] : ratios)
    {
        auto converter = ZitaConverter::make(in, out);
        ASSERT_NE(converter, nullptr) << in << " to " << out;
        const double f = 1000.0;
        const auto length = static_cast<std::size_t>(in / 2.0);
        const std::vector<float> output = convert(*converter, measures::sine(f, in, length, 0.5), 1u);
        // Past the start, the output is the same sine at the output's times, with no shift.
        const std::size_t skip = 2000;
        ASSERT_GT(output.size(), skip + 8000);
        const auto fit = measures::fitSine(output.data() + skip, output.size() - skip, f, out, skip);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 1e-3) << in << " to " << out;
        EXPECT_NEAR(fit.phase, 0.0, 1e-4) << in << " to " << out;
        // The output trails the input by about the filter's half length at the lower rate, no more.
        const double expected = static_cast<double>(length) * out / in;
        EXPECT_GT(static_cast<double>(output.size()),
                  expected - 2.0 * ZitaConverter::bridgeHalfLength * out / std::min(in, out))
            << in << " to " << out;
        EXPECT_LE(static_cast<double>(output.size()), expected + 1.0) << in << " to " << out;
    }
}

TEST(ZitaConverter, GivesTheSameOutputAfterAResetAsANewConverter)
{
    std::mt19937 random(2u);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> input(9000);
    for (float& sample : input)
        sample = uniform(random);
    for (const auto& [in, out] : ratios)
    {
        auto used = ZitaConverter::make(in, out);
        auto fresh = ZitaConverter::make(in, out);
        convert(*used, input, 3u);
        used->reset();
        EXPECT_EQ(convert(*used, input, 4u), convert(*fresh, input, 5u)) << in << " to " << out;
    }
}

TEST(ZitaConverter, RefusesRatesTheLibraryCannotConvert)
{
    EXPECT_EQ(ZitaConverter::make(768000.0, 8000.0), nullptr) << "down by more than 16";
    EXPECT_EQ(ZitaConverter::make(0.0, 48000.0), nullptr);
    EXPECT_EQ(ZitaConverter::make(48000.0, -1.0), nullptr);
    EXPECT_EQ(ZitaConverter::make(48000.0, std::nan("")), nullptr);
    EXPECT_EQ(ZitaConverter::make(48000.0, INFINITY), nullptr);
    EXPECT_NE(ZitaConverter::make(8000.0, 768000.0), nullptr) << "up by 96";
    EXPECT_NE(ZitaConverter::make(44100.0, 768000.0), nullptr)
        << "beyond the exact resampler, not the interpolating";
}
