// The rate bridge on each candidate library, side by side on the same bridge: zita-resampler at four filter
// lengths, libsamplerate's three sinc converters and libsoxr at four settings. For every pair of a host rate
// and a model rate it measures, with an identity chain, the passband's flatness up to the band edge
// (20 kHz, or 0.45 of the lower rate), the worst image or alias the chain hears at the model's rate and the
// worst the host gets back, the latency the bridge reports and how far the signal really lies from it;
// once per library, whether the output is the same whatever the host's blocks and whether streaming
// allocates. Then it times each bridge in turns with the built-in network, block by block on the same guitar,
// and prints the tables.
//
//   taskset -c 2 build/plain/bench/rate/korvalin_rate_bench
//
// The band edge is where the passband is held flat; images and aliases count where they land below it at
// the rate they land at: a sine of the passband (its images, the leftovers of the fit), a sine above the
// model's band that the chain must not hear, and a tone the chain makes above the host's band that the host
// must not get. Levels are in dB against the sine put in.
#include "AlternatingTurns.h"
#include "KernelSet.h"
#include "ModelFixtures.h"
#include "SamplerateConverter.h"
#include "SignalMeasures.h"
#include "SoxrConverter.h"
#include "WaveNetModel.h"
#include "rate/RateBridge.h"
#include "rate/ZitaConverter.h"

#if KORVALIN_RATE_BENCH_COUNTS_ALLOCATIONS
#include "support/AllocationCounter.h"
#endif

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Candidate
{
    std::string name;
    RateBridge::ConverterMaker make;
    bool bridges = false; // the bridge's own converter
};

const std::vector<Candidate>& candidates()
{
    static const std::vector<Candidate> all = []
    {
        std::vector<Candidate> list;
        // The library's own cutoff for a filter length is 1 - 2.6 / taps of the lower rate's Nyquist
        // frequency; the bridge's is higher, to keep the passband flat up to 0.45 of that rate. The longest
        // filter is for resampling offline.
        const struct
        {
            int taps;
            double cutoff;
        } zitas[] = {{16, 1.0 - 2.6 / 16},
                     {24, 0.97},
                     {32, 1.0 - 2.6 / 32},
                     {32, ZitaConverter::bridgeCutoff},
                     {40, 0.98},
                     {48, 1.0 - 2.6 / 48},
                     {96, 0.97}};
        for (const auto& zita : zitas)
        {
            char name[96];
            std::snprintf(name, sizeof name, "zita-resampler, %d taps a side, cutoff %.3g", zita.taps,
                          zita.cutoff);
            list.push_back(
                {name,
                 [taps = zita.taps, cutoff = zita.cutoff](double in, double out,
                                                          int channels) -> std::unique_ptr<RateConverter>
                 { return ZitaConverter::make(in, out, channels, taps, cutoff); },
                 zita.taps == ZitaConverter::bridgeHalfLength&& zita.cutoff == ZitaConverter::bridgeCutoff});
        }
        const struct
        {
            const char* name;
            int type;
        } sincs[] = {{"libsamplerate, fastest sinc", SRC_SINC_FASTEST},
                     {"libsamplerate, medium sinc", SRC_SINC_MEDIUM_QUALITY},
                     {"libsamplerate, best sinc", SRC_SINC_BEST_QUALITY}};
        for (const auto& sinc : sincs)
            list.push_back(
                {sinc.name,
                 [type = sinc.type](double in, double out, int channels) -> std::unique_ptr<RateConverter>
                 { return SamplerateConverter::make(in, out, channels, type); }});
        const struct
        {
            const char* name;
            unsigned long recipe;
            unsigned log2Dft;
        } soxrs[] = {{"libsoxr LQ, 256-point DFTs", SOXR_LQ, 8},
                     {"libsoxr HQ, 256-point DFTs", SOXR_HQ, 8},
                     {"libsoxr HQ", SOXR_HQ, 0},
                     {"libsoxr VHQ", SOXR_VHQ, 0}};
        for (const auto& s : soxrs)
            list.push_back({s.name,
                            [recipe = s.recipe, log2Dft = s.log2Dft](
                                double in, double out, int channels) -> std::unique_ptr<RateConverter>
                            { return SoxrConverter::make(in, out, channels, recipe, log2Dft); }});
        return list;
    }();
    return all;
}

struct Pair
{
    double host;
    double model;
};

/** Every host rate from 8 to 192 kHz against both model rates, then captures at 88.2 kHz, and a host at
    NTSC's 44,056 Hz, whose ratios to the model rates have no small denominator. */
const std::vector<Pair>& pairs()
{
    static const std::vector<Pair> all = []
    {
        std::vector<Pair> list;
        for (const double model : {44100.0, 48000.0})
            for (const double host : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0,
                                      96000.0, 176400.0, 192000.0})
                if (host != model)
                    list.push_back({host, model});
        for (const Pair odd : {Pair{32000.0, 88200.0},
                               {44100.0, 88200.0},
                               {192000.0, 88200.0},
                               {44056.0, 44100.0},
                               {44056.0, 48000.0}})
            list.push_back(odd);
        return list;
    }();
    return all;
}

std::string kilohertz(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, rate == std::floor(rate / 1000.0) * 1000.0 ? "%.0f" : "%.5g",
                  rate / 1000.0);
    return text;
}

constexpr int preparedBlock = 256;
constexpr double amplitude = 0.5;

/** Runs input through the bridge in place, in blocks of 1 to twice the prepared length drawn from seed
    (seed 0: blocks of one sample). */
template <typename Chain>
void runBridge(RateBridge& bridge, std::vector<float>& samples, Chain&& chain, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 2 * preparedBlock);
    for (std::size_t start = 0; start < samples.size();)
    {
        const int count = std::min(seed == 0 ? 1 : length(random), static_cast<int>(samples.size() - start));
        float* channels[] = {samples.data() + start};
        juce::AudioBuffer<float> block(channels, 1, count);
        bridge.process(block, chain);
        start += static_cast<std::size_t>(count);
    }
}

struct Quality
{
    bool converts = false;
    double flatness = 0.0;     // the largest gain or loss of a passband sine, host to host, dB
    double intoModel = -200.0; // the worst image or alias at the model's rate, dB
    double toHost = -200.0;    // the worst image or alias the host gets back, dB
    double delayError = 0.0;   // how far the passband's sines lie from the reported latency, host samples
    int latency = 0;
};

std::vector<double> spread(double low, double high, int count, bool logarithmic)
{
    std::vector<double> values;
    for (int k = 0; k < count; ++k)
    {
        const double t = count == 1 ? 0.0 : static_cast<double>(k) / (count - 1);
        values.push_back(logarithmic ? low * std::pow(high / low, t) : low + (high - low) * t);
    }
    return values;
}

Quality measure(const Candidate& candidate, const Pair& pair)
{
    Quality quality;
    RateBridge probe;
    if (probe.prepare(pair.host, pair.model, preparedBlock, 1, candidate.make).failed())
        return quality;
    quality.converts = true;
    quality.latency = probe.getLatencySamples();

    const double band = std::min(20000.0, 0.45 * std::min(pair.host, pair.model));
    const std::size_t settle = static_cast<std::size_t>(quality.latency) + 8192, window = 16384;
    // The chain has heard everything up to the end of the host's window less the converters' lag; its
    // window starts where the host's does.
    const auto modelStart =
        static_cast<std::size_t>(std::ceil(static_cast<double>(settle) * pair.model / pair.host));
    // Each sine on a bridge of its own, so that no sine hears the one before.
    const auto run = [&](std::vector<float>& samples, auto&& chain)
    {
        RateBridge bridge;
        bridge.prepare(pair.host, pair.model, preparedBlock, 1, candidate.make);
        runBridge(bridge, samples, chain, 7u);
    };
    const auto hostLatency = static_cast<double>(quality.latency);

    for (const double f : spread(20.0, band, 16, true))
    {
        std::vector<float> samples = measures::sine(f, pair.host, settle + window, amplitude);
        std::vector<float> heard;
        run(samples,
            [&](juce::AudioBuffer<float>& block) {
                heard.insert(heard.end(), block.getReadPointer(0),
                             block.getReadPointer(0) + block.getNumSamples());
            });
        const auto out = measures::fitSine(samples.data() + settle, window, f, pair.host,
                                           static_cast<double>(settle) - hostLatency);
        quality.flatness = std::max(quality.flatness, std::abs(20.0 * std::log10(out.amplitude / amplitude)));
        quality.toHost = std::max(quality.toHost, measures::dbAgainstSine(out.residualRms, amplitude));
        quality.delayError =
            std::max(quality.delayError, std::abs(out.phase / (measures::twoPi * f) * pair.host));
        const auto model = measures::fitSine(heard.data() + modelStart, heard.size() - modelStart, f,
                                             pair.model, static_cast<double>(modelStart));
        quality.intoModel =
            std::max(quality.intoModel, measures::dbAgainstSine(model.residualRms, amplitude));
    }
    // Above the model's band: what folds below the band edge at the model's rate.
    if (pair.model - band < 0.49 * pair.host)
        for (const double f : spread(pair.model - band, 0.49 * pair.host, 12, false))
        {
            std::vector<float> samples = measures::sine(f, pair.host, settle + window, amplitude);
            std::vector<float> heard;
            run(samples,
                [&](juce::AudioBuffer<float>& block) {
                    heard.insert(heard.end(), block.getReadPointer(0),
                                 block.getReadPointer(0) + block.getNumSamples());
                });
            quality.intoModel =
                std::max(quality.intoModel,
                         measures::dbAgainstSine(
                             measures::rms(heard.data() + modelStart, heard.size() - modelStart), amplitude));
        }
    // A tone the chain makes above the host's band: what folds below the band edge at the host's rate.
    if (pair.host - band < 0.49 * pair.model)
        for (const double f : spread(pair.host - band, 0.49 * pair.model, 12, false))
        {
            std::vector<float> samples(settle + window, 0.0f);
            std::size_t made = 0;
            run(samples,
                [&](juce::AudioBuffer<float>& block)
                {
                    const auto tone =
                        measures::sine(f, pair.model, static_cast<std::size_t>(block.getNumSamples()),
                                       amplitude, static_cast<double>(made));
                    block.copyFrom(0, 0, tone.data(), block.getNumSamples());
                    made += tone.size();
                });
            quality.toHost =
                std::max(quality.toHost,
                         measures::dbAgainstSine(measures::rms(samples.data() + settle, window), amplitude));
        }
    return quality;
}

/** Whether noise comes out bit for bit the same in blocks of one sample and in blocks of 1 to 512. */
bool sameWhateverTheBlocks(const Candidate& candidate, const Pair& pair)
{
    const std::vector<float> noise = fixtures::noise(static_cast<std::size_t>(pair.host / 2), 5u);
    std::vector<float> outputs[2];
    for (const unsigned seed : {0u, 11u})
    {
        RateBridge bridge;
        if (bridge.prepare(pair.host, pair.model, preparedBlock, 1, candidate.make).failed())
            return false;
        std::vector<float> samples = noise;
        runBridge(
            bridge, samples, [](juce::AudioBuffer<float>&) {}, seed);
        outputs[seed == 0 ? 0 : 1] = samples;
    }
    return outputs[0] == outputs[1];
}

/** Allocations while streaming a second of noise at 48 kHz to a 44.1 kHz chain after a second of warming
    up; -1 where the benchmark was built without the counter. */
long allocationsWhileStreaming(const Candidate& candidate)
{
#if KORVALIN_RATE_BENCH_COUNTS_ALLOCATIONS
    RateBridge bridge;
    bridge.prepare(48000.0, 44100.0, preparedBlock, 1, candidate.make);
    std::vector<float> warm = fixtures::noise(48000, 3u), samples = fixtures::noise(48000, 4u);
    runBridge(
        bridge, warm, [](juce::AudioBuffer<float>&) {}, 5u);
    AllocationCounter::start();
    runBridge(
        bridge, samples, [](juce::AudioBuffer<float>&) {}, 6u);
    return AllocationCounter::stop();
#else
    (void)candidate;
    return -1;
#endif
}

const fixtures::Model& builtInModel()
{
    static const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 1234u);
    return model;
}

/** The bridge with an identity chain (copying channel 0 to 1 for a stereo one) and the built-in network on
    the same blocks, in turns. Reports the bridge's milliseconds per second of audio, and its cost against the
    network's at 48 kHz (on as many samples as 48 kHz gives). */
void cost(benchmark::State& state, const Candidate* candidate, Pair pair, int outputs,
          const KernelSet* kernels)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    RateBridge bridge;
    if (bridge.prepare(pair.host, pair.model, static_cast<int>(blockSize), outputs, candidate->make).failed())
    {
        state.SkipWithError("the library does not convert between these rates");
        return;
    }
    WaveNetModel network("linear", {1}, *kernels);
    network.prepare(static_cast<int>(blockSize));
    fixtures::load(network, builtInModel());
    std::vector<float> right(blockSize);
    const auto chain = [](juce::AudioBuffer<float>& block)
    {
        if (block.getNumChannels() > 1)
            block.copyFrom(1, 0, block, 0, 0, block.getNumSamples());
    };
    const TurnTimes times = timeInTurns(
        state, fixtures::pluckedGuitar(static_cast<std::size_t>(pair.host), 5u), blockSize,
        static_cast<int>(pair.host),
        [&](float* buffer, int samples)
        {
            float* channels[] = {buffer, right.data()};
            juce::AudioBuffer<float> block(channels, outputs, samples);
            bridge.process(block, chain);
        },
        [&](float* buffer, int samples)
        {
            float* channels[] = {buffer};
            network.process(channels, channels, samples);
        });
    const double networkPerSecondAt48k = times.second / (times.audio * pair.host / 48000.0);
    state.counters["ms_per_s"] = 1000.0 * times.first / times.audio;
    state.counters["network_ms_per_s"] = 1000.0 * networkPerSecondAt48k;
    state.counters["percent_of_network"] = 100.0 * (times.first / times.audio) / networkPerSecondAt48k;
}

std::string costName(const Candidate& candidate, Pair pair, int outputs, const KernelSet& kernels)
{
    return "Bridge/" + candidate.name + "/" + kilohertz(pair.host) + "-" + kilohertz(pair.model) +
           (outputs == 2 ? "/stereo/" : "/mono/") + kernels.name;
}

const Pair at48 = {48000.0, 44100.0};
const Pair at441 = {44100.0, 48000.0};
const Pair at192 = {192000.0, 44100.0};

/** The console output, then the tables from the quality measures and the counters of all runs. */
class TableReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                for (const auto& [counter, value] : run.counters)
                    counters[run.run_name.str()][counter] = value.value;
    }

    /** The tables, after the timings (or without them, when no benchmark was asked for). */
    void printTables() const
    {
        std::printf("\nmeasuring the quality of every candidate at every pair of rates...\n");
        std::map<std::string, std::vector<Quality>> qualities;
        for (const Candidate& candidate : candidates())
            for (const Pair& pair : pairs())
                qualities[candidate.name].push_back(measure(candidate, pair));

        std::printf("\n| converter | flat to the band edge within | images and aliases into the model | "
                    "back to the host | latency, host 48 / model 44.1 kHz | host 44.1 / model 48 kHz | "
                    "longest latency | delay off the latency by | CPU, host 48 / model 44.1 kHz, N = 64 | "
                    "N = 512 | host 192 / model 44.1 kHz, N = 512 | same output whatever the blocks | "
                    "allocations while streaming |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const Candidate& candidate : candidates())
        {
            const std::vector<Quality>& q = qualities.at(candidate.name);
            double flatness = 0.0, intoModel = -200.0, toHost = -200.0, delayError = 0.0, longest = 0.0;
            int refused = 0;
            for (std::size_t k = 0; k < q.size(); ++k)
            {
                if (!q[k].converts)
                {
                    ++refused;
                    continue;
                }
                flatness = std::max(flatness, q[k].flatness);
                intoModel = std::max(intoModel, q[k].intoModel);
                toHost = std::max(toHost, q[k].toHost);
                delayError = std::max(delayError, q[k].delayError);
                longest = std::max(longest, 1000.0 * q[k].latency / pairs()[k].host);
            }
            bool same = true;
            for (const Pair& pair : {at48, at441, Pair{96000.0, 44100.0}, Pair{44056.0, 48000.0}})
                same = same && sameWhateverTheBlocks(candidate, pair);
            const long allocations = allocationsWhileStreaming(candidate);
            std::printf(
                "| %s%s | ±%.2f dB | %.0f dB | %.0f dB | %s | %s | %.2f ms | %.3f samples | %s | %s | %s | "
                "%s | %s |\n",
                candidate.name.c_str(), candidate.bridges ? " (the bridge's)" : "", flatness, intoModel,
                toHost, latencyAt(candidate, q, at48).c_str(), latencyAt(candidate, q, at441).c_str(),
                longest, delayError, costAt(candidate, at48, 64).c_str(),
                costAt(candidate, at48, 512).c_str(), costAt(candidate, at192, 512).c_str(),
                same ? "yes" : "no", allocations < 0 ? "not counted" : std::to_string(allocations).c_str());
            if (refused > 0)
                std::printf("  (%s refuses %d of the pairs)\n", candidate.name.c_str(), refused);
        }

        for (const Candidate& candidate : candidates())
        {
            std::printf("\n%s%s, every pair:\n\n", candidate.name.c_str(),
                        candidate.bridges ? " (the bridge's)" : "");
            std::printf("| host / model, kHz | band edge | flat within | into the model | back to the host | "
                        "latency | delay off by |\n|---|---|---|---|---|---|---|\n");
            const std::vector<Quality>& q = qualities.at(candidate.name);
            for (std::size_t k = 0; k < q.size(); ++k)
            {
                const Pair& pair = pairs()[k];
                const double band = std::min(20000.0, 0.45 * std::min(pair.host, pair.model));
                if (!q[k].converts)
                {
                    std::printf("| %s / %s | refused |||||\n", kilohertz(pair.host).c_str(),
                                kilohertz(pair.model).c_str());
                    continue;
                }
                std::printf("| %s / %s | %.2f kHz | ±%.3f dB | %.0f dB | %.0f dB | %d (%.2f ms) | %.3f |\n",
                            kilohertz(pair.host).c_str(), kilohertz(pair.model).c_str(), band / 1000.0,
                            q[k].flatness, q[k].intoModel, q[k].toHost, q[k].latency,
                            1000.0 * q[k].latency / pair.host, q[k].delayError);
            }
        }
        bridgeAgainstEachKernelSet();
    }

  private:
    static std::string latencyAt(const Candidate&, const std::vector<Quality>& q, Pair pair)
    {
        for (std::size_t k = 0; k < pairs().size(); ++k)
            if (pairs()[k].host == pair.host && pairs()[k].model == pair.model && q[k].converts)
            {
                char text[64];
                std::snprintf(text, sizeof text, "%d (%.2f ms)", q[k].latency,
                              1000.0 * q[k].latency / pair.host);
                return text;
            }
        return "refused";
    }

    std::string costAt(const Candidate& candidate, Pair pair, int block) const
    {
        const auto run =
            counters.find(costName(candidate, pair, 1, KernelSet::native()) + "/" + std::to_string(block));
        if (run == counters.end() || run->second.count("ms_per_s") == 0)
            return "not run";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f ms/s, %.1f%%", run->second.at("ms_per_s"),
                      run->second.at("percent_of_network"));
        return text;
    }

    /** The bridge's own converter against the network on every kernel set this CPU runs, mono and stereo. */
    void bridgeAgainstEachKernelSet() const
    {
        for (const Candidate& candidate : candidates())
            if (candidate.bridges)
            {
                std::printf(
                    "\n%s, host 48 / model 44.1 kHz, against the built-in network at 48 kHz on each kernel "
                    "set:\n\n| kernels | chain | N | bridge | network | bridge / network |\n"
                    "|---|---|---|---|---|---|\n",
                    candidate.name.c_str());
                for (const KernelSet* kernels : KernelSet::available())
                    for (const int outputs : {1, 2})
                        for (const int block : {64, 512})
                        {
                            const auto run = counters.find(costName(candidate, at48, outputs, *kernels) +
                                                           "/" + std::to_string(block));
                            if (run == counters.end() || run->second.count("ms_per_s") == 0)
                                continue;
                            std::printf("| %s | %s | %d | %.2f ms/s | %.2f ms/s | %.1f%% |\n", kernels->name,
                                        outputs == 2 ? "stereo" : "mono", block, run->second.at("ms_per_s"),
                                        run->second.at("network_ms_per_s"),
                                        run->second.at("percent_of_network"));
                        }
            }
    }

    std::map<std::string, std::map<std::string, double>> counters;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const KernelSet* native = &KernelSet::native();
    for (const Candidate& candidate : candidates())
    {
        for (const auto& [pair, blocks] : {std::pair{at48, std::vector<int>{64, 512}},
                                           {at441, std::vector<int>{512}},
                                           {at192, std::vector<int>{512}}})
        {
            auto* registered = benchmark::RegisterBenchmark(costName(candidate, pair, 1, *native).c_str(),
                                                            cost, &candidate, pair, 1, native);
            for (const int block : blocks)
                registered->Arg(block);
            registered->Unit(benchmark::kMicrosecond);
        }
        if (candidate.bridges)
            for (const KernelSet* kernels : KernelSet::available())
                for (const int outputs : {1, 2})
                    if (kernels != native || outputs == 2)
                        benchmark::RegisterBenchmark(costName(candidate, at48, outputs, *kernels).c_str(),
                                                     cost, &candidate, at48, outputs, kernels)
                            ->Arg(64)
                            ->Arg(512)
                            ->Unit(benchmark::kMicrosecond);
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTables();
    benchmark::Shutdown();
    return 0;
}
