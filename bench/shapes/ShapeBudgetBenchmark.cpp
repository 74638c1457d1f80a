// The work budget of the model checks, measured: for shapes of many kinds, the deepest stack that the checks
// (ModelChecks, with ModelLimits' budget and costs) still accept, run on the baseline kernels (the slowest
// set any CPU gets), beside the built-in shape and the shapes users train. The closing lines give the slowest
// accepted shape per block size; the budget holds while it stays at 2x real time at 48 kHz or more.

#include "ModelFixtures.h"
#include "ModelLimits.h"
#include "WaveNetModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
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
    const int io = family.residual > 0 ? 1 : 0;
    return {io, io, family.residual, family.width, family.activation, dilations};
}

// The most layers the checks accept for the family (the work grows with every layer).
int deepestAccepted(const Family& family)
{
    int low = 0, high = 1;
    while (fixtures::accepted(shapeOf(family, high)))
        low = high, high *= 2;
    while (high - low > 1)
    {
        const int middle = (low + high) / 2;
        (fixtures::accepted(shapeOf(family, middle)) ? low : high) = middle;
    }
    return low;
}

void run(benchmark::State& state, fixtures::Shape shape)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    WaveNetModel network("linear", {1}, KernelSet::baseline());
    network.prepare(static_cast<int>(blockSize));
    fixtures::load(network, fixtures::randomModel(shape, 99u));
    const std::vector<float> guitar = fixtures::pluckedGuitar(fixtures::sampleRate, 3u);
    std::vector<float> silence(blockSize, 0.0f);
    std::vector<float> buffer(blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        float* channels[] = {buffer.data()};
        if (shape.inputs > 0)
            std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(position), blockSize, buffer.begin());
        network.process(channels, channels, static_cast<int>(blockSize));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        position = (position + blockSize) % (guitar.size() - blockSize);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(blockSize) / fixtures::sampleRate,
        benchmark::Counter::kIsRate);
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
        {"NoChannels", 0, 3, "gated", 0},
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
        if (const int layers = deepestAccepted(family); layers > 0)
            deepest.emplace_back("Deepest/" + family.label + "x" + std::to_string(layers),
                                 shapeOf(family, layers));

    // The built-in shape runs before and after the others at each block size, as the yardstick; the shapes
    // users' trainers make (two stacks of 1 ... 512) run at blocks of 64, for scale.
    // Each runs five times and counts its fastest run: on a shared machine the others only ever slow it down.
    const auto add = [](const std::string& name, const fixtures::Shape& shape, int blockSize)
    {
        benchmark::RegisterBenchmark(name.c_str(), run, shape)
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
        add("BuiltInAgain", fixtures::builtInShape(), blockSize);
    }
    add("Users/16chx20", shapeOf({"", 16, 3, "gated", 0}, 20), 64);
    add("Users/24chx20", shapeOf({"", 24, 3, "gated", 0}, 20), 64);

    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
