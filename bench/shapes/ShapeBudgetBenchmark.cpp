// The work budget of the model checks, measured: for shapes of many kinds, our own format's and captures'
// (two layer arrays, as the format's trainer makes them), the deepest stack that the checks (ModelChecks,
// with ModelLimits' budget and costs) still accept, run on the baseline kernels (the slowest set any CPU
// gets), beside the built-in shape and the shapes users train. The closing lines give the slowest accepted
// shape per block size; the budget holds while it stays at 2x real time at 48 kHz or more.

#include "AlternatingTurns.h"
#include "LayerArrayFixtures.h"
#include "LayerArrayModel.h"
#include "ModelChecks.h"
#include "ModelFixtures.h"
#include "ModelLimits.h"
#include "WaveNetModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
struct Family
{
    std::string label;
    int residual;
    int width;
    std::string activation;
    // The dilation of layer k; 0 repeats 1, 2, 4 ... 512.
    int dilation;
};

int dilationOf(const Family& family, int layer)
{
    return family.dilation > 0 ? family.dilation : 1 << (layer % 10);
}

fixtures::Shape shapeOf(const Family& family, int layers)
{
    std::vector<int> dilations;
    for (int k = 0; k < layers; ++k)
        dilations.push_back(dilationOf(family, k));
    return {1, 1, family.residual, family.width, family.activation, dilations};
}

// A capture's two layer arrays of the same channels, the second summing the first's head, with this many
// layers each.
struct CaptureFamily
{
    std::string label;
    int channels;
    bool gated;
    // The dilation of layer k; 0 repeats 1, 2, 4 ... 512.
    int dilation;
};

std::vector<LayerArrayConfig> captureOf(const CaptureFamily& family, int layers)
{
    std::vector<int> dilations;
    for (int k = 0; k < layers; ++k)
        dilations.push_back(family.dilation > 0 ? family.dilation : 1 << (k % 10));
    const int c = family.channels;
    return {{1, 1, c, c, 3, dilations, "Tanh", family.gated, false},
            {c, 1, 1, c, 3, dilations, "Tanh", family.gated, true}};
}

// The most layers the checks accept (the work grows with every layer).
int deepestAccepted(const std::function<bool(int)>& accepts)
{
    int low = 0, high = 1;
    while (accepts(high))
        low = high, high *= 2;
    while (high - low > 1)
    {
        const int middle = (low + high) / 2;
        (accepts(middle) ? low : high) = middle;
    }
    return low;
}

// Runs the network over a guitar at the benchmark's block size, timing only its process calls.
template <typename Process>
void runGuitar(benchmark::State& state, Process&& process)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::vector<float> guitar = fixtures::pluckedGuitar(fixtures::sampleRate, 3u);
    std::vector<float> buffer(blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(position), blockSize, buffer.begin());
        process(buffer.data(), static_cast<int>(blockSize));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        position = (position + blockSize) % (guitar.size() - blockSize);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(blockSize) / fixtures::sampleRate,
        benchmark::Counter::kIsRate);
}

void run(benchmark::State& state, fixtures::Shape shape)
{
    WaveNetModel network("linear", {1}, KernelSet::baseline());
    network.prepare(static_cast<int>(state.range(0)));
    fixtures::load(network, fixtures::randomModel(shape, 99u));
    runGuitar(state,
              [&](float* buffer, int samples)
              {
                  float* channels[] = {buffer};
                  network.process(channels, channels, samples);
              });
}

void runCapture(benchmark::State& state, std::vector<LayerArrayConfig> arrays)
{
    LayerArrayModel network(KernelSet::baseline());
    network.prepare(static_cast<int>(state.range(0)));
    network.setParams(arrays, fixtures::randomWeights(arrays, 99u));
    runGuitar(state, [&](float* buffer, int samples) { network.process(buffer, buffer, samples); });
}

/** The deepest accepted capture and the deepest accepted shape of our own format of the same channels, block
    by block in turns over the same guitar, each block timed on its own: the machine's load changes within
    seconds, which runs one after the other would take for a difference of the two. Reports both real-time
    factors and how much of our own shape's time the capture takes: near 1 when the one cost table prices
    both alike. */
void captureBesideOwn(benchmark::State& state, std::vector<LayerArrayConfig> arrays, fixtures::Shape shape)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    LayerArrayModel capture(KernelSet::baseline());
    capture.prepare(static_cast<int>(blockSize));
    capture.setParams(arrays, fixtures::randomWeights(arrays, 99u));
    WaveNetModel own("linear", {1}, KernelSet::baseline());
    own.prepare(static_cast<int>(blockSize));
    fixtures::load(own, fixtures::randomModel(shape, 99u));

    const TurnTimes times = timeInTurns(
        state, fixtures::pluckedGuitar(fixtures::sampleRate, 3u), blockSize, fixtures::sampleRate,
        [&](float* buffer, int samples) { capture.process(buffer, buffer, samples); },
        [&](float* buffer, int samples)
        {
            float* channels[] = {buffer};
            own.process(channels, channels, samples);
        });
    state.counters["capture_x_realtime"] = times.audio / times.first;
    state.counters["own_x_realtime"] = times.audio / times.second;
    state.counters["capture_time_of_own"] = times.first / times.second;
}

/** The console output, then per block size the slowest accepted shape, also as a multiple of the built-in
    shape's time (run before and after the others at that size), which moves less with the machine's load. */
class BudgetReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "best" &&
                run.counters.count("x_realtime") != 0)
                factors.emplace_back(run.run_name.function_name + "/" + run.run_name.args,
                                     run.counters.at("x_realtime").value);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const int blockSize : blockSizes)
        {
            const std::string suffix = "/" + std::to_string(blockSize);
            const auto endsWithSuffix = [&](const std::string& name)
            {
                return name.size() > suffix.size() &&
                       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            double slowest = 1e30, builtIn = 0.0;
            int builtInRuns = 0;
            std::string which;
            for (const auto& [name, factor] : factors)
            {
                if (!endsWithSuffix(name))
                    continue;
                if (name.rfind("BuiltIn", 0) == 0)
                    builtIn += factor, ++builtInRuns;
                else if (name.rfind("Deepest", 0) == 0 && factor < slowest)
                    slowest = factor, which = name;
            }
            if (which.empty() || builtInRuns == 0)
                continue;
            builtIn /= builtInRuns;
            std::printf(
                "blocks of %d: the slowest accepted shape, %s, runs at %.2fx real time and takes %.1fx the "
                "built-in shape's time (%.1fx real time); the budget of %.0f multiply-adds holds while it "
                "runs "
                "at 2x or more\n",
                blockSize, which.c_str(), slowest, builtIn / slowest, builtIn, ModelLimits::workBudget);
        }
    }

    static constexpr int blockSizes[] = {16, 32, 64, 512};

  private:
    std::vector<std::pair<std::string, double>> factors;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    const std::vector<Family> families = {
        {"1ch", 1, 3, "gated", 0},
        {"1chWidth1", 1, 1, "gated", 0},
        {"2ch", 2, 3, "gated", 0},
        {"4ch", 4, 3, "gated", 0},
        {"4chWidth1", 4, 1, "gated", 0},
        {"8ch", 8, 3, "gated", 0},
        {"8chTanh", 8, 3, "tanh", 0},
        {"12ch", 12, 3, "gated", 0},
        {"16ch", 16, 3, "gated", 0},
        {"16chWidth1", 16, 1, "gated", 0},
        {"16chLinear", 16, 3, "linear", 0},
        {"24ch", 24, 3, "gated", 0},
        {"32ch", 32, 3, "gated", 0},
        {"32chWidth1", 32, 1, "gated", 0},
        {"64ch", 64, 3, "gated", 0},
        {"64chWidth1", 64, 1, "gated", 0},
        {"64chWidth8", 64, 8, "gated", 1},
        {"128chWidth1", 128, 1, "gated", 0},
        {"4chFarHistory", 4, 3, "gated", 2000},
        {"8chFarHistory", 8, 3, "gated", 3000},
        {"16chFarHistory", 16, 3, "gated", 6000},
        {"24chFarHistory", 24, 3, "gated", 6000},
    };
    std::vector<std::pair<std::string, fixtures::Shape>> deepest;
    for (const Family& family : families)
        if (const int layers = deepestAccepted([&](int n) { return fixtures::accepted(shapeOf(family, n)); });
            layers > 0)
            deepest.emplace_back("Deepest/" + family.label + "x" + std::to_string(layers),
                                 shapeOf(family, layers));

    const std::vector<CaptureFamily> captureFamilies = {
        {"Capture1ch", 1, false, 0},
        {"Capture2ch", 2, false, 0},
        {"Capture4ch", 4, false, 0},
        {"Capture8ch", 8, false, 0},
        {"Capture8chGated", 8, true, 0},
        {"Capture16ch", 16, false, 0},
        {"Capture16chGated", 16, true, 0},
        {"Capture24ch", 24, false, 0},
        {"Capture32ch", 32, false, 0},
        {"Capture48ch", 48, false, 0},
        {"Capture8chFarHistory", 8, false, 3000},
        {"Capture16chFarHistory", 16, false, 6000},
    };
    std::vector<std::pair<std::string, std::vector<LayerArrayConfig>>> deepestCaptures;
    for (const CaptureFamily& family : captureFamilies)
        if (const int layers =
                deepestAccepted([&](int n) { return ModelChecks::refusalOf(captureOf(family, n)).empty(); });
            layers > 0)
            deepestCaptures.emplace_back("Deepest/" + family.label + "x2x" + std::to_string(layers),
                                         captureOf(family, layers));

    // The built-in shape runs before and after the others at each block size, as the yardstick; the shapes
    // users' trainers make (two stacks of 1 ... 512) run at blocks of 64, for scale.
    // Each runs five times and counts its fastest run: on a shared machine the others only ever slow it down.
    const auto add = [](const std::string& name, const auto& shape, int blockSize)
    {
        const auto function = [](benchmark::State& state, auto shapeToRun)
        {
            if constexpr (std::is_same_v<decltype(shapeToRun), fixtures::Shape>)
                run(state, shapeToRun);
            else
                runCapture(state, shapeToRun);
        };
        benchmark::RegisterBenchmark(name.c_str(), function, shape)
            ->Arg(blockSize)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("best", [](const std::vector<double>& values)
                                { return *std::max_element(values.begin(), values.end()); });
    };
    for (const int blockSize : BudgetReporter::blockSizes)
    {
        add("BuiltIn", fixtures::builtInShape(), blockSize);
        for (const auto& [name, shape] : deepest)
            add(name, shape, blockSize);
        for (const auto& [name, arrays] : deepestCaptures)
            add(name, arrays, blockSize);
        add("BuiltInAgain", fixtures::builtInShape(), blockSize);
    }
    add("Users/16chx20", shapeOf({"", 16, 3, "gated", 0}, 20), 64);
    add("Users/24chx20", shapeOf({"", 24, 3, "gated", 0}, 20), 64);
    add("Users/CaptureStandard", fixtures::trainerSize("standard"), 64);

    // Captures at the budget beside our own shapes at the budget, in turns.
    for (const auto& [channels, gated] : std::vector<std::pair<int, bool>>{
             {4, false}, {8, false}, {8, true}, {16, false}, {16, true}, {32, false}})
    {
        const CaptureFamily captureFamily{"", channels, gated, 0};
        const Family ownFamily{"", channels, 3, gated ? "gated" : "tanh", 0};
        const int captureLayers = deepestAccepted(
            [&](int n) { return ModelChecks::refusalOf(captureOf(captureFamily, n)).empty(); });
        const int ownLayers =
            deepestAccepted([&](int n) { return fixtures::accepted(shapeOf(ownFamily, n)); });
        const std::string name = "Turns/Capture" + std::to_string(channels) + "ch" + (gated ? "Gated" : "") +
                                 "x2x" + std::to_string(captureLayers) + "/Own" + std::to_string(channels) +
                                 "chx" + std::to_string(ownLayers);
        benchmark::RegisterBenchmark(name.c_str(), captureBesideOwn, captureOf(captureFamily, captureLayers),
                                     shapeOf(ownFamily, ownLayers))
            ->Arg(64)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(1.0);
    }

    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
