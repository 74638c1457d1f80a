// Our engine beside the .nam format's own library (built from KORVALIN_PEER_SOURCE in its two fast builds,
// with Eigen's matrix products and with its own small ones: bench/peer/README.md), the two taking turns
// block by block over the same guitar on one core, each block timed on its own. Per model, library build,
// kernel set and block size it reports both real-time factors at 48 kHz and how many times the library's
// time ours is; the closing table sets our speed as a multiple of the faster build's beside the goals.
//
// Models: the A1 sizes of the format's trainer from nano to standard and a standard layout at 32 channels,
// with random weights made here, and from tests/fixtures/nam-a2 the A2 standard shape (the library's
// example A2 container, our weights: it plays its full 8-channel submodel) and a 24-wide LSTM. Both engines
// read the same file text. A model that our engine does not play yet is listed with our reader's reason.
//
//   taskset -c 3 build/peer/bench/peer/korvalin_peer_bench [--peer-exact-tanh] [benchmark options]
//
// --peer-exact-tanh runs the library with its exact tanh instead of its rational one (its players' and
// its own benchmark's default).

#include "AlternatingTurns.h"
#include "KernelSet.h"
#include "LayerArrayModel.h"
#include "PeerModel.h"
#include "model/ModelReader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
bool peerFastTanh = true;

using Network = std::function<void(float* samples, int count)>;

/** Our engine playing a .nam file's text, mono in place, prepared for blocks of `block` samples: the one
    place this benchmark meets the engine. Empty, with our reader's reason, when it does not play the file. */
Network korvalinNetwork(const std::string& text, const KernelSet& kernels, int block, std::string& refusal)
{
    const ModelReader reader{juce::var(juce::String(text))};
    if (const juce::Result checked = reader.check(); checked.failed())
    {
        refusal = checked.getErrorMessage().toStdString();
        return {};
    }
    auto network = std::make_shared<LayerArrayModel>(kernels);
    network->setParams(reader.layerArrays, reader.captureWeights);
    network->prepare(block);
    return [network](float* samples, int count) { network->process(samples, samples, count); };
}

/** One layer array of an A1 file. */
struct Array
{
    int inputSize, headSize, channels;
    std::vector<int> dilations;
    bool headBias;
};

std::vector<int> octaves(int from, int to)
{
    std::vector<int> dilations;
    for (int d = from; d <= to; d *= 2)
        dilations.push_back(d);
    return dilations;
}

/** The format trainer's sizes: kernel 3, Tanh, not gated; the first array's head feeds the second's head
    sum. Standard and the 32-channel layout run 1 ... 512 in each array; lite, feather and nano run the
    first over 1 ... 64 and the second over 128, 256, 512 and 1 ... 512. */
std::vector<Array> a1Size(int channels, bool standardDilations)
{
    std::vector<int> second = standardDilations ? octaves(1, 512) : octaves(128, 512);
    if (!standardDilations)
        for (const int d : octaves(1, 512))
            second.push_back(d);
    return {{1, channels / 2, channels, standardDilations ? octaves(1, 512) : octaves(1, 64), false},
            {channels, 1, channels / 2, second, true}};
}

/** An A1 file of these arrays with random weights: uniform within +-1 / sqrt(fan-in), biases a tenth of
    that, head_scale 0.02, which keeps the stream through the layers neither tiny nor saturated. */
std::string a1Text(const std::vector<Array>& arrays, unsigned seed)
{
    std::mt19937 random(seed);
    std::ostringstream weights;
    weights.precision(9);
    bool first = true;
    const auto add = [&](int count, int fanIn, float scale)
    {
        std::uniform_real_distribution<float> uniform(-scale / std::sqrt(static_cast<float>(fanIn)),
                                                      scale / std::sqrt(static_cast<float>(fanIn)));
        for (int n = 0; n < count; ++n, first = false)
            weights << (first ? "" : ",") << uniform(random);
    };
    std::ostringstream layers;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        const Array& array = arrays[a];
        const int c = array.channels;
        add(c * array.inputSize, array.inputSize, 1.0f);
        for (std::size_t l = 0; l < array.dilations.size(); ++l)
        {
            add(c * c * 3, c * 3, 1.0f);
            add(c, 1, 0.1f);
            add(c, 1, 1.0f);
            add(c * c, c, 1.0f);
            add(c, 1, 0.1f);
        }
        add(array.headSize * c, c * static_cast<int>(array.dilations.size()), 1.0f);
        if (array.headBias)
            add(array.headSize, 1, 0.1f);
        layers << (a ? "," : "") << "{\"input_size\":" << array.inputSize
               << ",\"condition_size\":1,\"head_size\":" << array.headSize << ",\"channels\":" << c
               << ",\"kernel_size\":3,\"dilations\":[";
        for (std::size_t l = 0; l < array.dilations.size(); ++l)
            layers << (l ? "," : "") << array.dilations[l];
        layers << "],\"activation\":\"Tanh\",\"gated\":false,\"head_bias\":"
               << (array.headBias ? "true" : "false") << "}";
    }
    weights << ",0.02";
    return "{\"version\":\"0.5.4\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[" + layers.str() +
           "],\"head\":null,\"head_scale\":0.02},\"weights\":[" + weights.str() + "],\"sample_rate\":48000}";
}

std::string fixtureText(const char* name)
{
    std::ifstream file(std::string(KORVALIN_FIXTURES_DIR) + "/nam-a2/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Model
{
    const char* name;
    std::string text;
    double goalAvx2, goalAvx512;
};

const std::vector<Model>& models()
{
    static const std::vector<Model> all{
        {"nano", a1Text(a1Size(4, false), 11u), 1.3, 2.5},
        {"feather", a1Text(a1Size(8, false), 12u), 1.3, 2.5},
        {"lite", a1Text(a1Size(12, false), 13u), 1.3, 2.5},
        {"standard", a1Text(a1Size(16, true), 14u), 1.3, 2.5},
        {"a1_32_channels", a1Text(a1Size(32, true), 15u), 1.3, 2.5},
        {"a2_standard", fixtureText("a2_standard.nam"), 2.0, 3.0},
        {"lstm_standard", fixtureText("lstm_standard.nam"), 1.5, 1.5},
    };
    return all;
}

/** Five seconds of plucked notes, a guitar's range and decay. */
std::vector<float> guitar()
{
    const double pi = std::acos(-1.0);
    std::vector<float> samples(static_cast<std::size_t>(5 * sampleRate));
    const double notes[] = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6};
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        const double t = static_cast<double>(n % static_cast<std::size_t>(sampleRate)) / sampleRate;
        const double f = notes[(n / static_cast<std::size_t>(sampleRate / 2)) % 6];
        double value = 0.0;
        for (int k = 1; k <= 8; ++k)
            value += std::pow(0.6, k - 1) * std::exp(-3.0 * k * t) * std::sin(2.0 * pi * f * k * t);
        samples[n] = static_cast<float>(0.4 * value);
    }
    return samples;
}

struct PeerBuild
{
    const char* name;
    std::unique_ptr<PeerModel> (*load)(const std::string&, int, std::optional<double>, bool, bool);
};

const PeerBuild peerBuilds[] = {{"eigen", loadPeerEigenBuild}, {"inline_gemm", loadPeerInlineGemmBuild}};

void turns(benchmark::State& state, const Model& model, const PeerBuild* build, const KernelSet* kernels)
{
    const int block = static_cast<int>(state.range(0));
    std::string refusal;
    Network ours = korvalinNetwork(model.text, *kernels, block, refusal);
    const std::unique_ptr<PeerModel> peer = build->load(model.text, block, std::nullopt, peerFastTanh, true);
    static const std::vector<float> signal = guitar();
    if (!ours)
    {
        // The library's speed alone, for the record, until our engine plays the model.
        state.SetLabel("our engine does not play it yet: " + refusal);
        ours = [](float*, int) {};
    }
    const TurnTimes times = timeInTurns(state, signal, static_cast<std::size_t>(block), sampleRate, ours,
                                        [&](float* samples, int count) { peer->process(samples, count); });
    state.counters["peer_x_realtime"] = times.audio / times.second;
    if (!refusal.empty())
        return;
    state.counters["x_realtime"] = times.audio / times.first;
    state.counters["x_peer"] = times.second / times.first;
}

/** The console output, then per model, kernel set and block how many times the library's time ours is,
    beside the goal (medians with --benchmark_repetitions). */
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
            {
                auto& table = run.run_type == Run::RT_Iteration ? counters : medians;
                if (!run.report_label.empty())
                    refusals[run.run_name.str()] = run.report_label;
                for (const auto& [counter, value] : run.counters)
                    table[run.run_name.str()][counter] = value.value;
            }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf(
            "\nour engine as a multiple of the faster library build's speed (goal in brackets), each timed "
            "in turns beside it; then ours and the library builds' real-time factors:\n");
        for (const Model& model : models())
            for (const KernelSet* kernels : KernelSet::available())
                for (const int block : {64, 512})
                {
                    const auto name = [&](const PeerBuild& build)
                    {
                        return std::string("Peer/") + model.name + "/" + build.name + "/" + kernels->name +
                               "/" + std::to_string(block);
                    };
                    const std::string row =
                        std::string(model.name) + "/" + kernels->name + "/" + std::to_string(block);
                    const bool avx512 = std::strcmp(kernels->name, "avx512") == 0;
                    char goal[32] = "";
                    if (avx512 || std::strcmp(kernels->name, "avx2") == 0)
                        std::snprintf(goal, sizeof goal, "[%.1fx]",
                                      avx512 ? model.goalAvx512 : model.goalAvx2);
                    double ours = 0.0, worst = 0.0;
                    const PeerBuild* fastest = nullptr;
                    std::string line, refusal;
                    for (const PeerBuild& build : peerBuilds)
                    {
                        const double peer = value(name(build), "peer_x_realtime");
                        if (peer == 0.0)
                            continue;
                        char part[64];
                        std::snprintf(part, sizeof part, "  %s %.1fx", build.name, peer);
                        line += part;
                        if (const auto refused = refusals.find(name(build)); refused != refusals.end())
                        {
                            refusal = "; " + refused->second;
                            continue;
                        }
                        const double ratio = value(name(build), "x_peer");
                        if (fastest == nullptr || ratio < worst)
                            worst = ratio, fastest = &build;
                        ours = value(name(build), "x_realtime");
                    }
                    if (line.empty())
                        continue;
                    line += refusal;
                    if (fastest == nullptr)
                        std::printf("%-28s    --        %-7s the library%s\n", row.c_str(), goal,
                                    line.c_str());
                    else
                        std::printf("%-28s %5.2fx (%s) %-7s ours %.1fx, the library%s\n", row.c_str(), worst,
                                    fastest->name, goal, ours, line.c_str());
                }
    }

  private:
    double value(const std::string& name, const char* counter) const
    {
        for (const auto* table : {&medians, &counters})
            if (const auto run = table->find(name); run != table->end() && run->second.count(counter) > 0)
                return run->second.at(counter);
        return 0.0;
    }

    std::map<std::string, std::map<std::string, double>> counters;
    std::map<std::string, std::map<std::string, double>> medians;
    std::map<std::string, std::string> refusals;
};
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--peer-exact-tanh") == 0)
            peerFastTanh = false;
        else
            arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    for (const Model& model : models())
        for (const PeerBuild& build : peerBuilds)
            for (const KernelSet* kernels : KernelSet::available())
                benchmark::RegisterBenchmark(
                    (std::string("Peer/") + model.name + "/" + build.name + "/" + kernels->name).c_str(),
                    turns, std::cref(model), &build, kernels)
                    ->Arg(64)
                    ->Arg(512)
                    ->Unit(benchmark::kMicrosecond);
    std::printf("the library's %s tanh; kernel sets here: ", peerFastTanh ? "rational" : "exact");
    for (const KernelSet* kernels : KernelSet::built())
        std::printf("%s%s", kernels->name, kernels->runsHere() ? " " : " (not on this CPU) ");
    std::printf("\n");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
