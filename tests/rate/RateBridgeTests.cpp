// The rate bridge between host blocks and a chain at its model's rate: bit-exact pass-through at equal rates;
// at every other pair of rates a latency that is the delay of an impulse, sines and sweeps that come back at
// their level and frequency with images and aliases 80 dB down, and output that does not depend on the host's
// blocks. Sines are measured against their double-precision form (SignalMeasures.h).
#include "BridgeRuns.h"
#include "SignalMeasures.h"
#include "rate/RateBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
// The tests pair these with both model rates. 44100 and 48000 appear in both lists, so the loops
// skip the two equal pairs and 20 resampling pairs remain.
const double hostRates[] = {8000.0,  11025.0, 16000.0, 22050.0,  32000.0, 44100.0,
                            48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
const double modelRates[] = {44100.0, 48000.0};

// Labels a failed check with its pair. The rates lose any fraction in the cast, which costs
// nothing for the whole-hertz rates used here.
std::string pairName(double host, double model)
{
    return "host " + std::to_string(static_cast<int>(host)) + " Hz, model " +
           std::to_string(static_cast<int>(model)) + " Hz";
}

/** Where the passband is held flat: 20 kHz, or 0.45 of the lower rate. */
double bandEdge(double host, double model)
{
    // For 44100 and 48000 Hz the edge is 0.45 * 44100 = 19845 Hz; for 96000 and 48000 Hz, 0.45 *
    // 48000 = 21600 Hz, so the 20 kHz cap applies.
    return std::min(20000.0, 0.45 * std::min(host, model));
}

// The same seed gives the same samples on each run of one build. The distribution's mapping may
// differ between standard libraries, so tests should compare runs with each other and not with
// stored values.
std::vector<float> noise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples)
        sample = uniform(random);
    return samples;
}

constexpr int prepared = 256;
// run() takes these in turn and starts over after 1671 samples, cutting the last block to what is
// left. An input of 5000 samples takes two whole rounds and then 256, 1, 17, 1000, 64 and 320.
const std::vector<int> hostBlocks = {256, 1, 17, 1000, 64, 333}; // 1000 is longer than prepared

/** What the bridge's images and aliases stay below, with the filter's measured -80 dB and a margin. */
constexpr double aliasLimitDb = -78.0;
} // namespace

// The chain records what it is given and then doubles it in place, so one run checks both
// directions. Doubling a float of this size is exact, which is why the output can be compared
// without a tolerance.
TEST(RateBridge, PassesTheHostsSamplesToTheChainBitForBitAtEqualRates)
{
    for (const double rate : modelRates)
    {
        RateBridge bridge;
        ASSERT_TRUE(bridge.prepare(rate, rate, prepared, 1).wasOk());
        EXPECT_FALSE(bridge.isResampling());
        EXPECT_EQ(bridge.getLatencySamples(), 0);

        const std::vector<float> input = noise(5000, 1u);
        std::vector<float> heard;
        const auto output =
            bridgeruns::run(bridge, input, hostBlocks,
                            [&](juce::AudioBuffer<float>& block)
                            {
                                // Host blocks have two channels, but the chain must see as many as
                                // the outputs passed to prepare, here one.
                                EXPECT_EQ(block.getNumChannels(), 1);
                                // The 1000-sample host block has to reach the chain in pieces of
                                // at most 256.
                                EXPECT_LE(block.getNumSamples(), prepared);
                                float* samples = block.getWritePointer(0);
                                // Record before the loop below changes the samples: the block is
                                // edited in place, so a later copy would hold the doubled values.
                                heard.insert(heard.end(), samples, samples + block.getNumSamples());
                                for (int i = 0; i < block.getNumSamples(); ++i)
                                    samples[i] *= 2.0f;
                            });
        EXPECT_EQ(heard, input);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(output[0][i], 2.0f * input[i]) << "sample " << i;
        EXPECT_EQ(output[1], std::vector<float>(input.size(), 0.0f)) << "a mono chain leaves channel 1 alone";
    }
}

// An impulse goes through an untouched chain, and the reported latency must match its delay by two
// measures: the place of the highest peak and the centre of the energy.
TEST(RateBridge, ReportsTheDelayOfAnImpulseAsItsLatency)
{
    // Every host rate against both model rates, captures at 88.2 kHz, and NTSC's 44,056 Hz, whose ratio to
    // 44.1 and 48 kHz has no small denominator and takes the interpolating converter.
    std::vector<std::pair<double, double>> pairs;
    for (const double model : modelRates)
        for (const double host : hostRates)
            if (host != model)
                pairs.emplace_back(host, model);
    // Only the first element names std::pair: that lets the list's type be deduced, and the braced
    // pairs after it convert to that type. The other loops over rate pairs rely on the same.
    for (const auto& odd :
         {std::pair{32000.0, 88200.0}, {192000.0, 88200.0}, {44056.0, 44100.0}, {44056.0, 48000.0}})
        pairs.push_back(odd);

    for (const auto& [host, model] : pairs)
    {
        RateBridge bridge;
        ASSERT_TRUE(bridge.prepare(host, model, prepared, 1).wasOk()) << pairName(host, model);
        ASSERT_TRUE(bridge.isResampling());
        const int latency = bridge.getLatencySamples();
        ASSERT_GT(latency, 0);

        constexpr std::size_t at = 3000;
        // The buffer runs 2000 samples past the expected peak, so the filters' ringing after it is
        // counted in the energy as well as the ringing before it.
        std::vector<float> impulse(at + static_cast<std::size_t>(latency) + 2000, 0.0f);
        impulse[at] = 1.0f;
        const auto output = bridgeruns::run(bridge, impulse, hostBlocks, [](juce::AudioBuffer<float>&) {});
        const auto& out = output[0];
        // Compares magnitudes, so a strong negative lobe would be found as the peak too.
        const auto peak = std::max_element(out.begin(), out.end(),
                                           [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - out.begin(), static_cast<std::ptrdiff_t>(at) + latency) << pairName(host, model);

        // The energy's centre: the filters are symmetric, so it sits on the latency, not between samples (to
        // within what the impulse's content at the filters' cutoff folds in).
        double energy = 0.0, moment = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // Squaring makes each weight positive, so lobes of opposite sign cannot cancel in the
            // centre.
            const double e = static_cast<double>(out[i]) * out[i];
            energy += e;
            moment += e * static_cast<double>(i);
        }
        // This catches a delay that is off by a fraction of a sample, which the peak alone can
        // hide: energy split equally between samples 3100 and 3101 centres on 3100.5, well outside
        // the 0.1 allowed.
        EXPECT_NEAR(moment / energy, static_cast<double>(at) + latency, 0.1) << pairName(host, model);
    }
}

TEST(RateBridge, LatencyBetween44100And48000HzStaysWithinTwoMilliseconds)
{
    for (const auto& [host, model] : {std::pair{48000.0, 44100.0}, {44100.0, 48000.0}})
    {
        RateBridge bridge;
        ASSERT_TRUE(bridge.prepare(host, model, prepared, 2).wasOk());
        // Latency is counted in host samples, so dividing by the host rate gives seconds. The
        // limit allows 96 samples at 48 kHz and 88 at 44.1 kHz.
        EXPECT_LE(bridge.getLatencySamples() / host, 0.002) << pairName(host, model);
    }
}

TEST(RateBridge, SinesComeBackAtTheirLevelAndFrequencyAndTheChainHearsThemAsAtItsRate)
{
    constexpr double amplitude = 0.5;
    for (const double model : modelRates)
        for (const double host : hostRates)
        {
            if (host == model)
                continue;
            // The highest tone stays a little inside the flat band: for 8000 Hz against 44100 Hz
            // the edge is 3600 Hz and the tone 3420 Hz. Each tone gets a new bridge, so nothing of
            // the previous one is left in the filters.
            for (const double f : {100.0, 1000.0, 0.95 * bandEdge(host, model)})
            {
                RateBridge bridge;
                ASSERT_TRUE(bridge.prepare(host, model, prepared, 1).wasOk());
                const auto latency = static_cast<std::size_t>(bridge.getLatencySamples());
                // Measuring starts 4096 samples after the latency, when the onset of the sine has
                // passed through, and the window ends with the last output sample.
                const std::size_t settle = latency + 4096, window = 16384;
                // run() binds to this object without copying it, so what it records can be read
                // after the run.
                bridgeruns::Listener chain;
                const auto output = bridgeruns::run(
                    bridge, measures::sine(f, host, settle + window, amplitude), hostBlocks, chain);
                const std::string where = pairName(host, model) + ", " + std::to_string(f) + " Hz";

                // Back at the host, latency samples late: the same sine, with nothing else 78 dB up.
                const auto back = measures::fitSine(output[0].data() + settle, window, f, host,
                                                    static_cast<double>(settle - latency));
                // 0.05 dB is about 0.6 percent, so an amplitude of 0.5 may come back between
                // roughly 0.497 and 0.503.
                EXPECT_NEAR(20.0 * std::log10(back.amplitude / amplitude), 0.0, 0.05) << where;
                // The phase is taken against the input shifted by the reported latency, so it also
                // tests that number: one sample of error at 1000 Hz and 48 kHz would be 0.13
                // radians, far over the limit.
                EXPECT_NEAR(back.phase, 0.0, 1e-3) << where;
                EXPECT_LT(measures::dbAgainstSine(back.residualRms, amplitude), aliasLimitDb) << where;

                // At the chain, the same frequency in hertz at the model's rate.
                const auto first =
                    static_cast<std::size_t>(std::ceil(static_cast<double>(settle) * model / host));
                // Must stop the test here if the chain heard too little: the sizes are unsigned,
                // so the subtraction below would wrap round to a huge length. At 192000 to 44100
                // Hz the window still leaves about 3760 samples.
                ASSERT_GT(chain.heard.size(), first + 2048) << where;
                const auto heard = measures::fitSine(chain.heard.data() + first, chain.heard.size() - first,
                                                     f, model, static_cast<double>(first));
                EXPECT_NEAR(20.0 * std::log10(heard.amplitude / amplitude), 0.0, 0.05) << where;
                // Phase zero at index first means that the chain's sample n stands for the time n
                // / model of the host's input, with no offset in the chain's stream.
                EXPECT_NEAR(heard.phase, 0.0, 1e-3) << where;
                EXPECT_LT(measures::dbAgainstSine(heard.residualRms, amplitude), aliasLimitDb) << where;
                // The bound is the bridge's own and not the prepared length, because the chain may
                // need more samples than the host sent: 256 samples at 8000 Hz last as long as
                // about 1411 at 44100 Hz.
                EXPECT_LE(chain.longestRun, bridge.getMaxChainSamples()) << where;
            }
        }
}

TEST(RateBridge, ASweepComesBackAsItWentInLatencySamplesLate)
{
    // An exponential sweep from 20 Hz to the band edge over half a second, faded in and out over 10 ms.
    for (const double model : modelRates)
        for (const double host : hostRates)
        {
            if (host == model)
                continue;
            RateBridge bridge;
            ASSERT_TRUE(bridge.prepare(host, model, prepared, 1).wasOk());
            const auto latency = static_cast<std::size_t>(bridge.getLatencySamples());
            const double f0 = 20.0, f1 = bandEdge(host, model), seconds = 0.5;
            const auto length = static_cast<std::size_t>(seconds * host);
            const auto fade = static_cast<std::size_t>(0.01 * host);
            // The zeros at the end push the last of the delayed sweep out, and keep n + latency
            // inside the output when the two are compared below.
            std::vector<float> sweep(length + latency, 0.0f);
            // With this k the phase below has the frequency f0 * exp(t * k / seconds), which is f0
            // at the start and f1 at the end. From 20 Hz to 20 kHz k is ln 1000, about 6.91.
            const double k = std::log(f1 / f0);
            for (std::size_t n = 0; n < length; ++n)
            {
                const double t = static_cast<double>(n) / host;
                // The distance to the nearer end, as a part of the fade: 0 at both ends and 1 in
                // the middle. At 48 kHz the fade is 480 samples, so sample 240 gives 0.5 and an
                // envelope of 0.5. Since n stays below length, the unsigned subtraction cannot
                // wrap.
                const double edge =
                    static_cast<double>(std::min({n, length - 1 - n, fade})) / static_cast<double>(fade);
                const double envelope = 0.5 - 0.5 * std::cos(M_PI * std::min(edge, 1.0));
                sweep[n] = static_cast<float>(
                    0.5 * envelope *
                    std::sin(measures::twoPi * f0 * seconds / k * (std::exp(t * k / seconds) - 1.0)));
            }
            const auto output = bridgeruns::run(bridge, sweep, hostBlocks, [](juce::AudioBuffer<float>&) {});
            double signal = 0.0, error = 0.0;
            for (std::size_t n = 0; n < length; ++n)
            {
                const double difference = output[0][n + latency] - sweep[n];
                signal += static_cast<double>(sweep[n]) * sweep[n];
                error += difference * difference;
            }
            // Both sums are energies, hence the factor 10. At -55 dB the error may have about 0.18
            // percent of the sweep's amplitude.
            EXPECT_LT(10.0 * std::log10(error / signal), -55.0) << pairName(host, model);
        }
}

TEST(RateBridge, KeepsAliasesAndImagesFromAboveEitherBandOut)
{
    constexpr double amplitude = 0.5;
    for (const double model : modelRates)
        for (const double host : hostRates)
        {
            if (host == model)
                continue;
            const double band = bandEdge(host, model);
            // Prepared only to read the latency; each tone below runs through a bridge of its own.
            RateBridge bridge;
            ASSERT_TRUE(bridge.prepare(host, model, prepared, 1).wasOk());
            const auto latency = static_cast<std::size_t>(bridge.getLatencySamples());
            const std::size_t settle = latency + 4096, window = 16384;
            // Holds only where the host can carry a tone that folds into the flat band. At 96000
            // to 44100 Hz, 24255 Hz would fold to 19845 Hz, the band edge, and is tested; at 48000
            // to 44100 Hz it lies above 0.49 * 48000 = 23520 Hz, so this part is skipped.
            if (model - band < 0.49 * host)
            {
                // A sine above the model's band, where it would fold below the band edge: the chain must not
                // hear it.
                for (const double f : {model - band, 0.49 * host})
                {
                    RateBridge fresh;
                    ASSERT_TRUE(fresh.prepare(host, model, prepared, 1).wasOk());
                    bridgeruns::Listener chain;
                    bridgeruns::run(fresh, measures::sine(f, host, settle + window, amplitude), hostBlocks,
                                    chain);
                    const auto first = static_cast<std::size_t>(static_cast<double>(settle) * model / host);
                    EXPECT_LT(
                        measures::dbAgainstSine(
                            measures::rms(chain.heard.data() + first, chain.heard.size() - first), amplitude),
                        aliasLimitDb)
                        << pairName(host, model) << ", " << f << " Hz";
                }
            }
            // The same condition for the way back: with a host at 8000 Hz a tone at 4400 Hz would
            // fold to 3600 Hz, the band edge.
            if (host - band < 0.49 * model)
            {
                // A tone the chain makes above the host's band, as distortion does: the host must not get it.
                for (const double f : {host - band, 0.49 * model})
                {
                    RateBridge fresh;
                    ASSERT_TRUE(fresh.prepare(host, model, prepared, 1).wasOk());
                    std::size_t made = 0;
                    const auto output =
                        bridgeruns::run(fresh, std::vector<float>(settle + window, 0.0f), hostBlocks,
                                        [&](juce::AudioBuffer<float>& block)
                                        {
                                            // made carries the tone's position from one block to
                                            // the next. Starting each block at zero would break
                                            // the sine at the joins, and the clicks would put
                                            // energy into the band being measured.
                                            const auto tone = measures::sine(
                                                f, model, static_cast<std::size_t>(block.getNumSamples()),
                                                amplitude, static_cast<double>(made));
                                            block.copyFrom(0, 0, tone.data(), block.getNumSamples());
                                            made += tone.size();
                                        });
                    // The host's input is silent, so whatever is left after settling came from the
                    // chain's tone.
                    EXPECT_LT(
                        measures::dbAgainstSine(measures::rms(output[0].data() + settle, window), amplitude),
                        aliasLimitDb)
                        << pairName(host, model) << ", " << f << " Hz";
                }
            }
        }
}

// Runs the same noise through blocks of 1, 7, 256, 1000 and random lengths and asks for identical
// floats. Because the chain keeps state, a sample dropped, repeated or moved at a block border
// changes what follows it too.
TEST(RateBridge, OutputDoesNotDependOnHowTheHostCutsItsBlocks)
{
    // A chain with memory (a one-pole low-pass into a soft clip), writing a second channel of its own.
    struct Chain
    {
        float memory = 0.0f;
        void operator()(juce::AudioBuffer<float>& block)
        {
            float* left = block.getWritePointer(0);
            float* right = block.getWritePointer(1);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                // Moves 0.3 of the way to the input: from rest, an input of 0.5 gives 0.15, so
                // left becomes tanh(0.45), about 0.422, and right about -0.211.
                memory += 0.3f * (left[i] - memory);
                left[i] = std::tanh(3.0f * memory);
                // Scaling by -0.5 changes only a float's sign and exponent, so it adds no
                // rounding, and the two channels can be compared exactly after conversion.
                right[i] = -0.5f * left[i];
            }
        }
    };
    const std::vector<float> input = noise(24000, 2u);
    std::mt19937 random(3u);
    std::uniform_int_distribution<int> length(1, 1500);
    std::vector<int> randomBlocks(200);
    for (int& block : randomBlocks)
        block = length(random);

    for (const auto& [host, model] :
         {std::pair{48000.0, 44100.0}, {44100.0, 48000.0}, {96000.0, 44100.0}, {44056.0, 48000.0}})
    {
        // Filled by the run in blocks of one sample; the runs after it are compared with that one.
        // The bridge and the chain are new for each run, so each starts from the same state.
        std::vector<std::vector<float>> reference;
        for (const std::vector<int>& blocks :
             {std::vector<int>{1}, std::vector<int>{7}, std::vector<int>{prepared}, std::vector<int>{1000},
              randomBlocks})
        {
            RateBridge bridge;
            ASSERT_TRUE(bridge.prepare(host, model, prepared, 2).wasOk());
            Chain chain;
            const auto output = bridgeruns::run(bridge, input, blocks, chain);
            if (reference.empty())
                reference = output;
            else
            {
                EXPECT_EQ(output[0], reference[0]) << pairName(host, model) << ", blocks of " << blocks[0];
                EXPECT_EQ(output[1], reference[1]) << pairName(host, model) << ", blocks of " << blocks[0];
            }
        }
        // The second channel came back through a converter of its own, in step with the first.
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(reference[1][i], -0.5f * reference[0][i]) << pairName(host, model) << ", sample " << i;
    }
}

TEST(RateBridge, RecoversFromANonFiniteSampleOnceItHasPassedThroughTheFilters)
{
    // The converters are finite filters: a NaN from the host or from the chain leaves them once it has gone
    // through, and the stream carries on exactly as if that sample had been a zero.
    constexpr std::size_t at = 1000;
    const std::vector<float> input = measures::sine(440.0, 48000.0, 4800, 0.5);
    // Makes a chain that replaces one sample, counted from the start of the stream, with a NaN or
    // with zero. The counter lives in the returned lambda, so each call gives a chain that starts
    // at zero and serves one run.
    const auto chainThatSpoils = [](bool spoil, std::size_t modelSample)
    {
        return [spoil, modelSample, heard = std::size_t{0}](juce::AudioBuffer<float>& block) mutable
        {
            const auto count = static_cast<std::size_t>(block.getNumSamples());
            // The sample is replaced only in the block that holds it: with 900 samples heard and a
            // block of 100, sample 918 is at index 18.
            if (heard <= modelSample && modelSample < heard + count)
                block.setSample(0, static_cast<int>(modelSample - heard),
                                spoil ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
            heard += count;
        };
    };
    for (const bool fromChain : {false, true})
    {
        RateBridge bridge, clean;
        ASSERT_TRUE(bridge.prepare(48000.0, 44100.0, prepared, 1).wasOk());
        ASSERT_TRUE(clean.prepare(48000.0, 44100.0, prepared, 1).wasOk());
        std::vector<float> spoilt = input, zeroed = input;
        zeroed[at] = 0.0f;
        if (!fromChain)
            spoilt[at] = std::numeric_limits<float>::quiet_NaN();
        // Multiplying first matters in integer arithmetic, as 44100 / 48000 alone would be 0. Host
        // sample 1000 gives 918.
        const std::size_t modelSample = at * 44100 / 48000;
        const auto output =
            bridgeruns::run(bridge, spoilt, hostBlocks, chainThatSpoils(fromChain, modelSample));
        // The clean run has a zero where the NaN went in. In the host's case the chain is given
        // position 4800, which it does not reach, since 4800 host samples make only about 4410 at
        // the model's rate.
        const auto expected = bridgeruns::run(clean, fromChain ? input : zeroed, hostBlocks,
                                              chainThatSpoils(false, fromChain ? modelSample : input.size()));
        // Through both filters, each as long as about the latency, and the latency's own wait.
        const std::size_t after = at + 3 * static_cast<std::size_t>(bridge.getLatencySamples());
        // Without this the comparison below could pass although no NaN had ever reached the
        // filters.
        EXPECT_TRUE(std::any_of(output[0].begin(), output[0].begin() + static_cast<std::ptrdiff_t>(after),
                                [](float sample) { return std::isnan(sample); }))
            << "the NaN came through" << (fromChain ? ", from the chain" : "");
        // A NaN equals nothing, itself included, so one that lingers fails here as well. With a
        // latency of 96 samples, after would be 1288, leaving 3512 samples to compare.
        for (std::size_t i = after; i < input.size(); ++i)
            ASSERT_EQ(output[0][i], expected[0][i])
                << "sample " << i << (fromChain ? ", from the chain" : "");
    }
}

TEST(RateBridge, PreparingAgainStartsAfreshAtTheNewRates)
{
    const std::vector<float> input = noise(9600, 4u);
    RateBridge again, fresh;
    ASSERT_TRUE(again.prepare(48000.0, 44100.0, prepared, 1).wasOk());
    // The output is not needed: this run fills the converters with old signal, which would show up
    // below if preparing again did not clear it.
    bridgeruns::run(again, input, hostBlocks, [](juce::AudioBuffer<float>&) {});
    ASSERT_TRUE(again.prepare(96000.0, 48000.0, 512, 1).wasOk());
    ASSERT_TRUE(fresh.prepare(96000.0, 48000.0, 512, 1).wasOk());
    EXPECT_EQ(again.getLatencySamples(), fresh.getLatencySamples());
    const auto chain = [](juce::AudioBuffer<float>&) {};
    // Both bridges get the same input and blocks, so any difference, down to one bit, comes from
    // what the first run left behind.
    EXPECT_EQ(bridgeruns::run(again, input, hostBlocks, chain),
              bridgeruns::run(fresh, input, hostBlocks, chain));
}

TEST(RateBridge, RefusesWhatItCannotBridgeNamingItAndThenPassesSamplesThrough)
{
    // Each row holds arguments that prepare must refuse and the pieces of text its message must
    // contain, so that a user can tell which value was wrong.
    const struct
    {
        double host, model;
        int outputs;
        std::vector<std::string> named;
    } refusals[] = {{8000.0, 768000.0, 1, {"8000 Hz", "768000 Hz"}},
                    {0.0, 44100.0, 1, {"host's rate", "0"}},
                    {48000.0, std::nan(""), 1, {"model's rate"}},
                    {48000.0, 44100.0, 3, {"outputChannels 3"}}};
    for (const auto& refusal : refusals)
    {
        RateBridge bridge;
        const juce::Result result = bridge.prepare(refusal.host, refusal.model, prepared, refusal.outputs);
        ASSERT_TRUE(result.failed());
        for (const std::string& name : refusal.named)
            EXPECT_TRUE(result.getErrorMessage().contains(name)) << result.getErrorMessage();
        EXPECT_FALSE(bridge.isResampling());
        EXPECT_EQ(bridge.getLatencySamples(), 0);
        const std::vector<float> input = noise(700, 5u);
        // The 700 samples arrive in blocks of 256, 1, 17 and 426, so pass-through after a refusal
        // is also tested with a block longer than the length given to prepare.
        EXPECT_EQ(bridgeruns::run(bridge, input, hostBlocks, [](juce::AudioBuffer<float>&) {})[0], input);
    }
}
