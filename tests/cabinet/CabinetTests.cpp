// The cabinet stage: its convolution against a direct one in double precision, its latency, its channels,
// its fit to the chain's rate, its level, and its crossfades while playing.
#include "CabinetFixtures.h"
#include "cabinet/Cabinet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

namespace
{
using cabfixtures::Channels;
constexpr double rate = 48000.0;

/** y = x * h, every product and sum in double precision, the literal per-sample form. */
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<double>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k <= n && k < h.size(); ++k)
            y[n] += h[k] * static_cast<double>(x[n - k]);
    return y;
}

/** The IR scaled to unit energy as the tests work it out: one factor for all channels, from their mean
    sum of squares. */
std::vector<std::vector<double>> unitEnergy(const Channels& ir)
{
    double energy = 0.0;
    for (const auto& channel : ir)
        for (const float value : channel)
            energy += static_cast<double>(value) * value;
    const double factor = 1.0 / std::sqrt(energy / static_cast<double>(ir.size()));
    std::vector<std::vector<double>> scaled;
    for (const auto& channel : ir)
    {
        auto& s = scaled.emplace_back();
        for (const float value : channel)
            s.push_back(value * factor);
    }
    return scaled;
}

// An IR loaded before prepare plays from the first sample on; one loaded later crossfades in.
juce::Result load(Cabinet& cabinet, const Channels& ir, double irRate = rate)
{
    std::vector<const float*> pointers;
    for (const auto& channel : ir)
        pointers.push_back(channel.data());
    return cabinet.load(pointers.data(), static_cast<int>(ir.size()), static_cast<int>(ir[0].size()), irRate);
}

double peak(const std::vector<double>& signal)
{
    double p = 0.0;
    for (const double value : signal)
        p = std::max(p, std::abs(value));
    return p;
}

double largestDifference(const std::vector<float>& a, const std::vector<double>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(static_cast<double>(a[i]) - b[i]));
    return d;
}

double largestStep(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    double step = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        step = std::max(step, static_cast<double>(std::abs(signal[i] - signal[i - 1])));
    return step;
}

TEST(Cabinet, AUnitImpulseGivesTheInputTimesItsNormalisationFactor)
{
    const auto input = cabfixtures::plucks(rate, 24000, 1u);
    for (const float height : {1.0f, 0.3f, -0.05f})
    {
        Cabinet cabinet;
        ASSERT_TRUE(load(cabinet, {{height}}).wasOk());
        cabinet.prepare(rate, 256);
        const Channels out = cabfixtures::run(cabinet, input, {256});
        // Unit energy makes the impulse's height 1 in size; its sign stays.
        const double factor = 1.0 / std::abs(height);
        std::vector<double> expected;
        for (const float x : input)
            expected.push_back(static_cast<double>(x) * height * factor);
        for (const auto& channel : out)
            EXPECT_LT(largestDifference(channel, expected), 1e-6 * peak(expected)) << "impulse of " << height;
    }
}

struct Cuts
{
    int prepared;
    std::vector<int> blocks;
};

void PrintTo(const Cuts& cuts, std::ostream* out)
{
    *out << "prepared for " << cuts.prepared << ", blocks of";
    for (const int b : cuts.blocks)
        *out << " " << b;
}

class CabinetOnBlockCuts : public testing::TestWithParam<Cuts>
{
};

/** Three seconds of plucks through a 50 ms cabinet (long enough for partitions beyond the head at every
    block size cut here, short enough for the literal reference), worked out once in each test process. */
struct ShortCabinet
{
    Channels ir = {cabfixtures::cabinetResponse(rate, 2400, 3u)};
    std::vector<float> input = cabfixtures::plucks(rate, 3 * 48000, 2u);
    std::vector<double> expected = directConvolution(input, unitEnergy(ir)[0]);
};

TEST_P(CabinetOnBlockCuts, MatchesADirectConvolutionInDoublePrecisionOverSecondsOfPlaying)
{
    static const ShortCabinet fixture;
    const auto& expected = fixture.expected;
    Cabinet cabinet;
    ASSERT_TRUE(load(cabinet, fixture.ir).wasOk());
    cabinet.prepare(rate, GetParam().prepared);
    const Channels out = cabfixtures::run(cabinet, fixture.input, GetParam().blocks);
    EXPECT_LT(largestDifference(out[0], expected), 1e-6 * peak(expected));
    EXPECT_EQ(out[1], out[0]) << "a mono IR feeds both outputs the same";
}

INSTANTIATE_TEST_SUITE_P(Cuts, CabinetOnBlockCuts,
                         testing::Values(Cuts{64, {64}}, Cuts{64, {1, 63, 64, 200, 7, 1000}},
                                         Cuts{512, {512}}, Cuts{256, {13, 256, 255, 3000, 1}},
                                         Cuts{4096, {4096, 100}}));

TEST(Cabinet, MatchesADirectConvolutionOfAStereoImpulseResponseSecondsLong)
{
    // Five seconds: beyond the first slice, the later ones, staggered. Sparse after its first 500 samples,
    // so that the literal reference stays quick.
    const auto length = static_cast<std::size_t>(5 * rate);
    Channels ir(2, std::vector<float>(length, 0.0f));
    std::mt19937 random(19u);
    std::uniform_int_distribution<std::size_t> position(500, length - 1);
    std::normal_distribution<float> value(0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
    {
        const auto dense = cabfixtures::cabinetResponse(rate, 500, 20u, c);
        std::copy(dense.begin(), dense.end(), ir[static_cast<std::size_t>(c)].begin());
        for (int n = 0; n < 300; ++n)
            ir[static_cast<std::size_t>(c)][position(random)] = value(random);
        ir[static_cast<std::size_t>(c)].back() = 0.05f;
    }
    const auto scaled = unitEnergy(ir);
    const auto sparseConvolution = [&](const std::vector<float>& x, const std::vector<double>& h)
    {
        std::vector<double> y(x.size(), 0.0);
        for (std::size_t k = 0; k < h.size(); ++k)
            if (h[k] != 0.0)
                for (std::size_t n = k; n < x.size(); ++n)
                    y[n] += h[k] * static_cast<double>(x[n - k]);
        return y;
    };
    const auto input = cabfixtures::plucks(rate, static_cast<std::size_t>(6.5 * rate), 21u);
    const std::vector<double> expected[] = {sparseConvolution(input, scaled[0]),
                                            sparseConvolution(input, scaled[1])};
    for (const Cuts& cuts : {Cuts{64, {64}}, Cuts{32, {1, 31, 32, 500}}, Cuts{1024, {1024, 333}}})
    {
        Cabinet cabinet;
        ASSERT_TRUE(load(cabinet, ir).wasOk());
        cabinet.prepare(rate, cuts.prepared);
        const Channels out = cabfixtures::run(cabinet, input, cuts.blocks);
        for (int c = 0; c < 2; ++c)
            EXPECT_LT(largestDifference(out[static_cast<std::size_t>(c)], expected[c]),
                      1e-6 * peak(expected[c]))
                << "channel " << c << ", " << testing::PrintToString(cuts);
    }
}

TEST(Cabinet, ConvolvesWithNoAddedLatency)
{
    const Channels ir = {cabfixtures::cabinetResponse(rate, 24000, 4u)};
    for (const int block : {32, 64, 128, 1024})
    {
        Cabinet cabinet;
        ASSERT_TRUE(load(cabinet, ir).wasOk());
        cabinet.prepare(rate, block);
        std::vector<float> impulse(48000, 0.0f);
        impulse[0] = 1.0f;
        const Channels out = cabfixtures::run(cabinet, impulse, {block});
        const auto expected = unitEnergy(ir)[0];
        ASSERT_NE(expected[0], 0.0);
        // Float transforms of a unit-energy IR whose peak is a tenth of its size: round-off is 2e-6 here.
        const double tolerance = 1e-4 * peak(expected);
        EXPECT_NEAR(out[0][0], expected[0], tolerance)
            << "the IR's first sample comes out at sample 0, block " << block;
        std::vector<double> whole(impulse.size(), 0.0);
        std::copy(expected.begin(), expected.end(), whole.begin());
        EXPECT_LT(largestDifference(out[0], whole), tolerance) << "block " << block;
    }
}

TEST(Cabinet, AStereoImpulseResponseGivesEachOutputItsMicrophone)
{
    const Channels ir = {cabfixtures::cabinetResponse(rate, 3000, 5u, 0),
                         cabfixtures::cabinetResponse(rate, 3000, 5u, 1)};
    const auto input = cabfixtures::plucks(rate, 2 * 48000, 6u);
    Cabinet cabinet;
    ASSERT_TRUE(load(cabinet, ir).wasOk());
    cabinet.prepare(rate, 128);
    const Channels out = cabfixtures::run(cabinet, input, {128, 77});
    const auto scaled = unitEnergy(ir);
    const auto left = directConvolution(input, scaled[0]), right = directConvolution(input, scaled[1]);
    EXPECT_LT(largestDifference(out[0], left), 1e-6 * peak(left));
    EXPECT_LT(largestDifference(out[1], right), 1e-6 * peak(right));
    EXPECT_GT(largestDifference(out[0], right), 0.1 * peak(right)) << "the two microphones differ";

    // A mono layout hears both microphones, mixed.
    Cabinet mono;
    ASSERT_TRUE(load(mono, ir).wasOk());
    mono.prepare(rate, 128);
    const Channels mixed = cabfixtures::run(mono, input, {128, 77}, 1);
    std::vector<double> mean(left.size());
    for (std::size_t i = 0; i < mean.size(); ++i)
        mean[i] = 0.5 * (left[i] + right[i]);
    EXPECT_LT(largestDifference(mixed[0], mean), 1e-6 * peak(mean));
}

TEST(Cabinet, LeavesTheBufferUntouchedWithoutAnImpulseResponseOrWhileOff)
{
    const auto input = cabfixtures::plucks(rate, 48000, 7u);
    const Channels ir = {cabfixtures::cabinetResponse(rate, 2000, 8u)};
    const auto untouched = [&](Cabinet& cabinet, const char* state)
    {
        std::vector<float> buffer = input;
        float* channels[] = {buffer.data()};
        for (std::size_t start = 0; start < buffer.size(); start += 500)
        {
            float* block[] = {channels[0] + start};
            EXPECT_EQ(cabinet.process(block, 1, 500), 1) << state;
        }
        EXPECT_EQ(std::memcmp(buffer.data(), input.data(), input.size() * sizeof(float)), 0) << state;
    };
    const auto playThroughCrossfade = [&](Cabinet& cabinet) { cabfixtures::run(cabinet, input, {512}); };

    Cabinet cabinet;
    cabinet.prepare(rate, 512);
    untouched(cabinet, "no IR");
    ASSERT_TRUE(load(cabinet, ir).wasOk());
    playThroughCrossfade(cabinet);
    ASSERT_TRUE(cabinet.setEnabled(false).wasOk());
    playThroughCrossfade(cabinet);
    untouched(cabinet, "switched off");
    ASSERT_TRUE(cabinet.setEnabled(true).wasOk());
    playThroughCrossfade(cabinet);
    cabinet.unload();
    playThroughCrossfade(cabinet);
    untouched(cabinet, "unloaded");

    Cabinet loadedWhileOff;
    loadedWhileOff.prepare(rate, 512);
    ASSERT_TRUE(loadedWhileOff.setEnabled(false).wasOk());
    ASSERT_TRUE(load(loadedWhileOff, ir).wasOk());
    untouched(loadedWhileOff, "loaded while off");
}

/** The gain at frequency f of a mono cabinet, from a sine played through it long enough to settle. */
double gainAt(Cabinet& cabinet, double chainRate, double f)
{
    std::vector<float> sine(static_cast<std::size_t>(chainRate));
    for (std::size_t n = 0; n < sine.size(); ++n)
        sine[n] = static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(n) / chainRate));
    const Channels out = cabfixtures::run(cabinet, sine, {256});
    double in = 0.0, through = 0.0;
    for (std::size_t n = sine.size() / 2; n < sine.size(); ++n)
    {
        in += static_cast<double>(sine[n]) * sine[n];
        through += static_cast<double>(out[0][n]) * out[0][n];
    }
    return std::sqrt(through / in);
}

TEST(Cabinet, PlaysTheSameCabinetAtWhateverRateTheChainRuns)
{
    // An IR recorded at 44.1 kHz: its response at the named frequencies, worked out from its samples.
    const double irRate = 44100.0;
    const Channels ir = {cabfixtures::cabinetResponse(irRate, 8000, 9u)};
    const auto scaled = unitEnergy(ir)[0];
    const auto response = [&](double f)
    {
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < scaled.size(); ++n)
            sum += scaled[n] * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n) / irRate);
        return std::abs(sum);
    };
    Cabinet cabinet;
    cabinet.prepare(48000.0, 256);
    ASSERT_TRUE(load(cabinet, ir, irRate).wasOk());
    for (const double chainRate : {48000.0, 96000.0, 44100.0, 32000.0})
    {
        // Every second rate comes as a tone of another rate would, while playing.
        if (chainRate == 96000.0 || chainRate == 32000.0)
            ASSERT_TRUE(cabinet.followRate(chainRate).wasOk());
        else
            ASSERT_TRUE(cabinet.prepare(chainRate, 256).wasOk());
        cabfixtures::run(cabinet, std::vector<float>(static_cast<std::size_t>(chainRate / 10)), {256});
        EXPECT_NEAR(cabinet.getFittedImpulseResponse().getNumSamples(), 8000 * chainRate / irRate, 1.0);
        // The same samples of a response last longer at a higher rate, so at unit energy each one weighs
        // less: the gain at every frequency scales by sqrt(chain rate / IR rate).
        // At the cabinet's resonances, within 0.1 dB. Between them, where the response is 10 dB and more
        // below, the fitted IR is off by up to 0.3 dB: the resampler's filter rings ahead of the IR's sharp
        // first sample, and keeping that ringing would delay the cabinet.
        for (const double f : {110.0, 1200.0, 2600.0, 4100.0})
        {
            const double expected = response(f) * std::sqrt(chainRate / irRate);
            EXPECT_NEAR(20.0 * std::log10(gainAt(cabinet, chainRate, f) / expected), 0.0, 0.1)
                << f << " Hz at " << chainRate << " Hz";
        }
    }
}

TEST(Cabinet, PassesWhiteNoiseAtTheLevelItCameIn)
{
    std::mt19937 random(10u);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> input(4 * 48000);
    for (float& x : input)
        x = noise(random);
    const auto rms = [](const std::vector<float>& signal, std::size_t from)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < signal.size(); ++i)
            sum += static_cast<double>(signal[i]) * signal[i];
        return std::sqrt(sum / static_cast<double>(signal.size() - from));
    };
    // Cabinets recorded at very different levels, one of them stereo, and a lone impulse.
    for (const Channels& ir : {Channels{cabfixtures::cabinetResponse(rate, 9600, 11u)}, Channels{{0.002f}},
                               Channels{cabfixtures::cabinetResponse(rate, 4800, 12u, 0),
                                        cabfixtures::cabinetResponse(rate, 4800, 12u, 1)}})
    {
        Channels quiet = ir;
        for (auto& channel : quiet)
            for (float& value : channel)
                value *= 0.01f;
        Cabinet cabinet;
        ASSERT_TRUE(load(cabinet, quiet).wasOk());
        cabinet.prepare(rate, 256);
        const Channels out = cabfixtures::run(cabinet, input, {256});
        const double meanPower = 0.5 * (std::pow(rms(out[0], 9600), 2) + std::pow(rms(out[1], 9600), 2));
        EXPECT_NEAR(10.0 * std::log10(meanPower) - 20.0 * std::log10(rms(input, 9600)), 0.0, 0.25);
    }
}

TEST(Cabinet, LoadsAndSwitchesWhilePlayingWithoutAClick)
{
    // A sustained chord: its steps are smooth, so any jump at a switch would stand above them.
    std::vector<float> input(8 * 48000);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        const double t = static_cast<double>(n) / rate;
        input[n] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 110.0 * t) +
                                      0.2 * std::sin(2.0 * M_PI * 165.0 * t) +
                                      0.1 * std::sin(2.0 * M_PI * 277.0 * t));
    }
    const Channels first = {cabfixtures::cabinetResponse(rate, 12000, 14u)};
    const Channels second = {cabfixtures::cabinetResponse(rate, 20000, 15u, 0),
                             cabfixtures::cabinetResponse(rate, 20000, 15u, 1)};
    constexpr int block = 128;
    const std::size_t loadAt = 2 * 48000, offAt = 4 * 48000, onAt = 6 * 48000;
    const auto fade = static_cast<std::size_t>(Cabinet::crossfadeSeconds * rate);

    Cabinet cabinet, firstOnly;
    for (Cabinet* c : {&cabinet, &firstOnly})
    {
        ASSERT_TRUE(load(*c, first).wasOk());
        c->prepare(rate, block);
    }
    Channels out(2, std::vector<float>(input.size()));
    for (std::size_t start = 0; start < input.size(); start += block)
    {
        if (start == loadAt)
        {
            ASSERT_TRUE(load(cabinet, second).wasOk());
        }
        if (start == offAt)
        {
            ASSERT_TRUE(cabinet.setEnabled(false).wasOk());
        }
        if (start == onAt)
        {
            ASSERT_TRUE(cabinet.setEnabled(true).wasOk());
        }
        for (auto& channel : out)
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), block,
                        channel.begin() + static_cast<std::ptrdiff_t>(start));
        float* channels[] = {out[0].data() + start, out[1].data() + start};
        const int written = cabinet.process(channels, 2, block);
        if (written == 1)
            std::copy_n(channels[0], block, channels[1]);
    }
    const Channels alone = cabfixtures::run(
        firstOnly, std::vector<float>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(loadAt)),
        {block});
    EXPECT_TRUE(std::equal(alone[0].begin(), alone[0].end(), out[0].begin()))
        << "the first cabinet plays until the second is handed over";

    // Each switch against the steady playing on either side of it (which settles within half a second).
    const std::size_t settle = 24000;
    for (const std::size_t at : {loadAt, offAt, onAt})
        for (int c = 0; c < 2; ++c)
        {
            const auto& channel = out[static_cast<std::size_t>(c)];
            const double steady = std::max(largestStep(channel, at - 2 * 48000 + settle, at),
                                           largestStep(channel, at + fade + settle, at + 2 * 48000));
            EXPECT_LE(largestStep(channel, at - 1, at + fade + 1), steady)
                << "switch at " << at << ", channel " << c;
        }
    EXPECT_GT(largestDifference(out[0], std::vector<double>(out[1].begin(), out[1].end())), 0.0)
        << "the stereo cabinet played";
    EXPECT_TRUE(std::equal(out[0].begin() + static_cast<std::ptrdiff_t>(offAt + fade),
                           out[0].begin() + static_cast<std::ptrdiff_t>(onAt),
                           input.begin() + static_cast<std::ptrdiff_t>(offAt + fade)))
        << "switched off, the chain is as without a cabinet";
}

TEST(Cabinet, TakesUpWhatTheMessageThreadHandsOverWhileTheAudioThreadPlays)
{
    const auto input = cabfixtures::plucks(rate, 48000, 16u);
    const Channels cabinets[] = {{cabfixtures::cabinetResponse(rate, 6000, 17u)},
                                 {cabfixtures::cabinetResponse(44100.0, 9000, 18u, 0),
                                  cabfixtures::cabinetResponse(44100.0, 9000, 18u, 1)}};
    constexpr int block = 64;
    Cabinet cabinet;
    cabinet.prepare(rate, block);
    std::atomic<bool> handingOver{true};
    std::vector<float> last[2];
    std::thread audio(
        [&]
        {
            std::vector<float> buffer[2] = {std::vector<float>(block), std::vector<float>(block)};
            // Plays the input over and over. Once the message thread is done: one more pass, which ends
            // every crossfade, and a second one that is kept.
            int passesSinceDone = 0;
            for (std::size_t at = 0;; at = (at + block) % input.size())
            {
                if (at == 0 && !handingOver && ++passesSinceDone == 3)
                    break;
                for (auto& channel : buffer)
                    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), block, channel.begin());
                float* channels[] = {buffer[0].data(), buffer[1].data()};
                if (cabinet.process(channels, 2, block) == 1)
                    buffer[1] = buffer[0];
                if (passesSinceDone == 2)
                    for (int c = 0; c < 2; ++c)
                        last[c].insert(last[c].end(), buffer[c].begin(), buffer[c].end());
            }
        });
    for (int round = 0; round < 6; ++round)
    {
        EXPECT_TRUE(load(cabinet, cabinets[round % 2], round % 2 == 0 ? rate : 44100.0).wasOk());
        EXPECT_TRUE(cabinet.setEnabled(round % 3 != 1).wasOk());
    }
    handingOver = false;
    audio.join();
    cabinet.releaseUnused();

    // The kept pass, long after the last hand-over: the stereo cabinet, switched on, as it plays alone.
    Cabinet alone;
    ASSERT_TRUE(load(alone, cabinets[1], 44100.0).wasOk());
    alone.prepare(rate, block);
    std::vector<float> twice = input;
    twice.insert(twice.end(), input.begin(), input.end());
    const Channels expected = cabfixtures::run(alone, twice, {block});
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_EQ(last[c].size(), input.size());
        const auto& channel = expected[static_cast<std::size_t>(c)];
        const std::vector<double> secondPass(channel.end() - static_cast<std::ptrdiff_t>(input.size()),
                                             channel.end());
        EXPECT_LT(largestDifference(last[c], secondPass), 1e-5 * peak(secondPass)) << "channel " << c;
    }
}
} // namespace
