// The network's speed on the built-in shape and on the larger sizes korvalin-train offers, per kernel set,
// beside the literal per-sample form in the same run; and the network of captured amps (LayerArrayModel)
// at the sizes of the format's trainer, beside the built-in shape. Each benchmark reports samples per second
// and the real-time factor at 48 kHz. The closing table gives the ratios of the engine to the literal form
// and of each kernel set to the next slower one, and how close each set comes to its limit: the time the
// network's multiply-adds take at the core's measured peak rate for that instruction set plus the time its
// gated activations take in the set's gate kernel alone.
//
// Earlier commits are compared with compare_with_commit.py beside this file, which builds a commit's
// benchmark and runs both in turns on one core.

#include "AlternatingTurns.h"
#include "LayerArrayFixtures.h"
#include "LayerArrayModel.h"
#include "ModelFixtures.h"
#include "WaveNetModel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
const fixtures::Model& builtInModel()
{
    static const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 1234u);
    return model;
}

/** Multiply-adds per sample of a shape: the input layer, every residual layer's two convolutions, the
    output layer. */
double multiplyAddsPerSample(const fixtures::Shape& shape)
{
    const double r = shape.residual;
    const double convOut = reference::isGated(shape.activation) ? 2.0 * r : r;
    const double layers = static_cast<double>(shape.dilations.size());
    return shape.inputs * r + layers * (shape.width * r * convOut + r * r) + layers * r * shape.outputs;
}

/** Gated values per sample: every residual layer's activated channels. */
double gatedValuesPerSample(const fixtures::Shape& shape)
{
    return static_cast<double>(shape.dilations.size()) * shape.residual;
}

template <typename Network>
void processGuitar(benchmark::State& state, Network& network)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::vector<float> guitar = fixtures::pluckedGuitar(fixtures::sampleRate, 5u);
    std::vector<float> buffer(blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(position), blockSize, buffer.begin());
        float* channels[] = {buffer.data()};
        network.process(channels, channels, static_cast<int>(blockSize));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        position = (position + blockSize) % (guitar.size() - blockSize);
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(blockSize);
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(samples / fixtures::sampleRate, benchmark::Counter::kIsRate);
}

void engine(benchmark::State& state, const KernelSet* kernels)
{
    WaveNetModel network("linear", {1}, *kernels);
    network.prepare(static_cast<int>(state.range(0)));
    fixtures::load(network, builtInModel());
    processGuitar(state, network);
}

/** The sizes korvalin-train offers (its trainer.py SIZES): gated, width 3, dilations 1 ... 512 once or twice.
 */
fixtures::Shape trainerSize(int residual, int repeats)
{
    fixtures::Shape shape = fixtures::builtInShape();
    shape.residual = residual;
    shape.dilations.clear();
    for (int r = 0; r < repeats; ++r)
        for (int k = 0; k < 10; ++k)
            shape.dilations.push_back(1 << k);
    return shape;
}

void trainedSize(benchmark::State& state, fixtures::Shape shape, const KernelSet* kernels)
{
    const fixtures::Model model = fixtures::randomModel(shape, 99u);
    WaveNetModel network("linear", {1}, *kernels);
    network.prepare(static_cast<int>(state.range(0)));
    fixtures::load(network, model);
    processGuitar(state, network);
}

/** Multiply-adds per sample of a captured amp's arrays: each rechannel, every layer's dilated convolution,
    input mixin and 1x1, each head rechannel. The head sums' additions are not counted: they are the cost
    the format adds over the work. */
double captureMultiplyAdds(const std::vector<LayerArrayConfig>& arrays)
{
    double total = 0.0;
    for (const LayerArrayConfig& a : arrays)
    {
        const double c = a.channels, convOut = a.gated ? 2.0 * c : c;
        total += a.inputSize * c + c * a.headSize +
                 static_cast<double>(a.dilations.size()) * (a.kernelSize * c * convOut + convOut + c * c);
    }
    return total;
}

const char* const captureSizes[] = {"standard", "lite", "feather", "nano"};

/** A captured amp's network and the built-in shape on the same kernel set, block by block in turns over the
    same guitar, each block timed on its own: the cores of a shared machine change speed within seconds,
    which runs one after the other would take for a difference of the networks. Reports both real-time
    factors and the ratio of the capture's multiply-add rate to the built-in shape's. */
void capture(benchmark::State& state, const std::string& size, const KernelSet* kernels)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::vector<LayerArrayConfig> arrays = fixtures::trainerSize(size);
    LayerArrayModel network(*kernels);
    network.prepare(static_cast<int>(blockSize));
    network.setParams(arrays, fixtures::randomWeights(arrays, 99u, 0.02f));
    WaveNetModel builtIn("linear", {1}, *kernels);
    builtIn.prepare(static_cast<int>(blockSize));
    fixtures::load(builtIn, builtInModel());

    const TurnTimes times = timeInTurns(
        state, fixtures::pluckedGuitar(fixtures::sampleRate, 5u), blockSize, fixtures::sampleRate,
        [&](float* buffer, int samples) { network.process(buffer, buffer, samples); },
        [&](float* buffer, int samples)
        {
            float* channels[] = {buffer};
            builtIn.process(channels, channels, samples);
        });
    state.counters["x_realtime"] = times.audio / times.first;
    state.counters["builtin_x_realtime"] = times.audio / times.second;
    state.counters["multiply_add_ratio"] = times.second / times.first * captureMultiplyAdds(arrays) /
                                           multiplyAddsPerSample(fixtures::builtInShape());
}

void literal(benchmark::State& state)
{
    reference::WaveNet network = fixtures::makeReference(builtInModel());
    processGuitar(state, network);
}

/** The set's gated activation alone, from a residual layer's 20 x 128 convolution output (in the cache) to
    its skip rows. */
void gate(benchmark::State& state, const KernelSet* kernels)
{
    const std::size_t channels = 20, samples = 128;
    std::vector<float> data = fixtures::noise(channels * samples, 3u, 3.0f);
    std::vector<float> skip(channels / 2 * samples);
    for (auto _ : state)
    {
        kernels->gatedInto(data.data(), skip.data(), channels, samples);
        benchmark::DoNotOptimize(skip.data());
        benchmark::ClobberMemory();
    }
    state.counters["values_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(skip.size()),
                           benchmark::Counter::kIsRate);
}

// The core's peak multiply-add rate in each set's instructions: 12 independent chains, enough to fill every
// pipeline, of fused multiply-adds (AVX-512, AVX2) or of a multiply and an add (SSE2, as the baseline set).
constexpr int chains = 12;
constexpr int rounds = 1000;
// Read at run time, so that no compiler works the chains out in advance.
volatile float factorValue = 0.999999f;
volatile float termValue = 1e-6f;

#if defined(__x86_64__)
__attribute__((target("avx512f"))) double avx512Peak()
{
    __m512 sums[chains];
    for (__m512& sum : sums)
        sum = _mm512_set1_ps(1.0f);
    const __m512 factor = _mm512_set1_ps(factorValue), term = _mm512_set1_ps(termValue);
    for (int n = 0; n < rounds; ++n)
        for (__m512& sum : sums)
            sum = _mm512_fmadd_ps(sum, factor, term);
    benchmark::DoNotOptimize(sums);
    return 16.0 * chains * rounds;
}

__attribute__((target("avx2,fma"))) double avx2Peak()
{
    __m256 sums[chains];
    for (__m256& sum : sums)
        sum = _mm256_set1_ps(1.0f);
    const __m256 factor = _mm256_set1_ps(factorValue), term = _mm256_set1_ps(termValue);
    for (int n = 0; n < rounds; ++n)
        for (__m256& sum : sums)
            sum = _mm256_fmadd_ps(sum, factor, term);
    benchmark::DoNotOptimize(sums);
    return 8.0 * chains * rounds;
}

double sse2Peak()
{
    __m128 sums[chains];
    for (__m128& sum : sums)
        sum = _mm_set1_ps(1.0f);
    const __m128 factor = _mm_set1_ps(factorValue), term = _mm_set1_ps(termValue);
    for (int n = 0; n < rounds; ++n)
        for (__m128& sum : sums)
            sum = _mm_add_ps(_mm_mul_ps(sum, factor), term);
    benchmark::DoNotOptimize(sums);
    return 4.0 * chains * rounds;
}
#endif

/** One call of the peak loop in the instructions of the named set; returns its multiply-adds. */
double (*peakLoop(const std::string& set))()
{
#if defined(__x86_64__)
    if (set == "avx512")
        return avx512Peak;
    if (set == "avx2")
        return avx2Peak;
    return sse2Peak;
#else
    (void)set;
    return nullptr;
#endif
}

void fmaPeak(benchmark::State& state, double (*loop)())
{
    double multiplyAdds = 0.0;
    for (auto _ : state)
        multiplyAdds += loop();
    state.counters["multiply_adds_per_s"] = benchmark::Counter(multiplyAdds, benchmark::Counter::kIsRate);
}

/** The console output, then the ratios and limits from the counters of all runs. */
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the tables take each benchmark's median.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                for (const auto& [counter, value] : run.counters)
                    (run.run_type == Run::RT_Iteration ? counters : medians)[run.run_name.str()][counter] =
                        value.value;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto value = [&](const std::string& name, const char* counter)
        {
            for (const auto* table : {&medians, &counters})
                if (const auto run = table->find(name); run != table->end() && run->second.count(counter) > 0)
                    return run->second.at(counter);
            return 0.0;
        };
        const std::vector<int> blocks{32, 64, 128, 512, 2048};
        const std::vector<const KernelSet*> sets = KernelSet::available();

        for (const KernelSet* kernels : KernelSet::built())
            if (!kernels->runsHere())
                std::printf("\nnot measured: the %s kernels need %s, which this CPU lacks\n", kernels->name,
                            kernels->features);

        for (const int n : blocks)
        {
            const double literalFactor = value("Literal/" + std::to_string(n), "x_realtime");
            for (std::size_t s = 0; s < sets.size(); ++s)
            {
                const std::string name =
                    std::string("WaveNetModel/") + sets[s]->name + "/" + std::to_string(n);
                const double factor = value(name, "x_realtime");
                if (factor == 0.0)
                    continue;
                std::printf("%-26s %7.2fx real time", name.c_str(), factor);
                if (literalFactor > 0.0)
                    std::printf("  %6.2fx the literal form", factor / literalFactor);
                if (s + 1 < sets.size())
                {
                    const std::string slower =
                        std::string("WaveNetModel/") + sets[s + 1]->name + "/" + std::to_string(n);
                    if (const double next = value(slower, "x_realtime"); next > 0.0)
                        std::printf("  %5.2fx %s", factor / next, sets[s + 1]->name);
                }
                std::printf("\n");
            }
            if (literalFactor > 0.0)
                std::printf("%-26s %7.2fx real time\n", ("Literal/" + std::to_string(n)).c_str(),
                            literalFactor);
        }

        const fixtures::Shape shape = fixtures::builtInShape();
        std::printf("\nper sample: %.0f multiply-adds, %.0f gated values\n", multiplyAddsPerSample(shape),
                    gatedValuesPerSample(shape));
        for (const KernelSet* kernels : sets)
        {
            const std::string set = kernels->name;
            const double peak = value("FmaPeak/" + set, "multiply_adds_per_s");
            const double gates = value("Gate/" + set, "values_per_s");
            if (peak == 0.0 || gates == 0.0)
                continue;
            // The shortest time a sample can take in this set: its multiply-adds at the peak rate and its
            // gated values at the gate kernel's rate, one after the other.
            const double fmaSeconds = multiplyAddsPerSample(shape) / peak;
            const double gateSeconds = gatedValuesPerSample(shape) / gates;
            const double limit = 1.0 / (fmaSeconds + gateSeconds);
            std::printf("%-8s peak %.1fG multiply-adds/s, gate %.0fM values/s: limit %.0fx real time "
                        "(multiply-adds %.0f%% of it)\n",
                        set.c_str(), peak / 1e9, gates / 1e6, limit / fixtures::sampleRate,
                        100.0 * fmaSeconds / (fmaSeconds + gateSeconds));
            for (const int n : {64, 512})
                if (const double rate =
                        value("WaveNetModel/" + set + "/" + std::to_string(n), "samples_per_s");
                    rate > 0.0)
                    std::printf("         N = %d: %.0f%% of the limit\n", n, 100.0 * rate / limit);
        }
        captureTable(value);
    }

  private:
    /** Per capture size, kernel set and block: the real-time factors of the capture and of the built-in
        shape timed beside it, and the ratio of their multiply-add rates. */
    template <typename Value>
    static void captureTable(const Value& value)
    {
        std::printf(
            "\ncaptured amps (the format trainer's sizes), each timed in turns beside the built-in shape "
            "(%.0f multiply-adds per sample):\n",
            multiplyAddsPerSample(fixtures::builtInShape()));
        for (const char* size : captureSizes)
        {
            std::printf("%-9s %6.0f multiply-adds per sample\n", size,
                        captureMultiplyAdds(fixtures::trainerSize(size)));
            for (const KernelSet* kernels : KernelSet::available())
                for (const int n : {64, 512})
                {
                    const std::string block = std::string(kernels->name) + "/" + std::to_string(n);
                    const std::string name = "Capture/" + std::string(size) + "/" + block;
                    if (value(name, "x_realtime") == 0.0)
                        continue;
                    std::printf(
                        "          %-13s %7.1fx real time, multiply-adds at %.2fx the built-in shape's "
                        "rate (%.1fx real time beside it)\n",
                        block.c_str(), value(name, "x_realtime"), value(name, "multiply_add_ratio"),
                        value(name, "builtin_x_realtime"));
                }
        }
    }

    std::map<std::string, std::map<std::string, double>> counters;
    std::map<std::string, std::map<std::string, double>> medians;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("Literal", literal)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
    for (const KernelSet* kernels : KernelSet::available())
    {
        benchmark::RegisterBenchmark((std::string("WaveNetModel/") + kernels->name).c_str(), engine, kernels)
            ->Arg(32)
            ->Arg(64)
            ->Arg(128)
            ->Arg(512)
            ->Arg(2048)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Gate/") + kernels->name).c_str(), gate, kernels);
        const struct
        {
            const char* name;
            int residual, repeats;
        } sizes[] = {{"standard", 10, 1}, {"large", 16, 2}};
        for (const auto& size : sizes)
            benchmark::RegisterBenchmark(
                (std::string("TrainerSize/") + size.name + "/" + kernels->name).c_str(), trainedSize,
                trainerSize(size.residual, size.repeats), kernels)
                ->Arg(64)
                ->Unit(benchmark::kMicrosecond);
        for (const char* size : captureSizes)
            benchmark::RegisterBenchmark((std::string("Capture/") + size + "/" + kernels->name).c_str(),
                                         capture, std::string(size), kernels)
                ->Arg(64)
                ->Arg(512)
                ->Unit(benchmark::kMicrosecond);
        if (double (*loop)() = peakLoop(kernels->name); loop != nullptr)
            benchmark::RegisterBenchmark((std::string("FmaPeak/") + kernels->name).c_str(), fmaPeak, loop);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
