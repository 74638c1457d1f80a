// The network's speed on the built-in shape, per kernel set, beside the literal per-sample form in the same
// run. Each benchmark reports samples per second and the real-time factor at 48 kHz; the closing table gives
// the ratios of the engine to the literal form.

#include "ModelFixtures.h"
#include "WaveNetModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
const fixtures::Model& builtInModel()
{
    static const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 1234u);
    return model;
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

void literal(benchmark::State& state)
{
    reference::WaveNet network = fixtures::makeReference(builtInModel());
    processGuitar(state, network);
}

/** The console output, then each engine run's real-time factor as a multiple of the literal form's. */
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.counters.count("x_realtime") != 0)
                factors.emplace_back(run.benchmark_name(), run.counters.at("x_realtime").value);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double literalFactor = 0.0;
        int literalRuns = 0;
        for (const auto& [name, factor] : factors)
            if (name.rfind("Literal", 0) == 0)
            {
                literalFactor += factor;
                ++literalRuns;
            }
        if (literalRuns == 0)
            return;
        literalFactor /= literalRuns;
        std::printf("\nliteral per-sample form: %.2fx real time\n", literalFactor);
        for (const auto& [name, factor] : factors)
            if (name.rfind("Literal", 0) != 0)
                std::printf("%-28s %7.2fx real time  %6.2fx the literal form\n", name.c_str(), factor,
                            factor / literalFactor);
    }

  private:
    std::vector<std::pair<std::string, double>> factors;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("Literal", literal)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
    for (const KernelSet* kernels : KernelSet::available())
        benchmark::RegisterBenchmark((std::string("WaveNetModel/") + kernels->name).c_str(), engine, kernels)
            ->Arg(32)
            ->Arg(64)
            ->Arg(128)
            ->Arg(512)
            ->Arg(2048)
            ->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
