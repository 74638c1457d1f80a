// What a cabinet costs beside the network it follows, on one core: the standard capture's network
// (tests/fixtures/nam/lead_capture_standard.nam) on every kernel set this CPU runs, timed in turns with
// each convolution over the same guitar. The convolutions: the Cabinet as it ships (JUCE's non-uniformly
// partitioned convolution with FFTW, the head size it chooses), JUCE's convolution with other head sizes
// and with none (uniform), and zita-convolver, whose later partitions run on threads of its own. Then the
// Cabinet's real-time factor and longest block at other block sizes and lengths, and what a load costs the
// message thread. Prints the tables at the end.
//
// The process pins itself, and so every thread it starts, to the core it starts on. Each turn of 16 blocks
// is timed in the main thread's CPU time; what other threads use (zita's partitions; JUCE's idle loader)
// is the process's CPU time less the main thread's, and counts to the convolution. The longest block is
// measured after, in CPU time too.
#include "CabinetFixtures.h"
#include "LayerArrayModel.h"
#include "ModelFixtures.h"
#include "cabinet/Cabinet.h"
#include "model/ModelReader.h"

#include <juce_dsp/juce_dsp.h>
#include <zita-convolver.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int turnBlocks = 16;

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const ModelReader& standardCapture()
{
    static const ModelReader reader(
        juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/lead_capture_standard.nam"));
    return reader;
}

/** A mono convolution: (samples, count) in place, count at most the block size it was made for. */
using Convolve = std::function<void(float*, int)>;
using Make = std::function<Convolve(const cabfixtures::Channels& ir, int blockSize)>;

Convolve cabinet(const cabfixtures::Channels& ir, int blockSize)
{
    auto c = std::make_shared<Cabinet>();
    std::vector<const float*> channels;
    for (const auto& channel : ir)
        channels.push_back(channel.data());
    c->load(channels.data(), static_cast<int>(ir.size()), static_cast<int>(ir[0].size()), rate);
    c->prepare(rate, blockSize);
    auto right = std::make_shared<std::vector<float>>(static_cast<size_t>(blockSize));
    return [c, right](float* samples, int count)
    {
        float* outputs[] = {samples, right->data()};
        c->process(outputs, 2, count);
    };
}

/** JUCE's convolution itself: head 0 is its uniform zero-latency form, else its non-uniform one. */
Make juceConvolution(int head)
{
    return [head](const cabfixtures::Channels& ir, int blockSize) -> Convolve
    {
        static juce::dsp::ConvolutionMessageQueue queue;
        using Convolution = juce::dsp::Convolution;
        auto c = head > 0 ? std::make_shared<Convolution>(Convolution::NonUniform{head}, queue)
                          : std::make_shared<Convolution>(Convolution::Latency{0}, queue);
        juce::AudioBuffer<float> buffer(1, static_cast<int>(ir[0].size()));
        buffer.copyFrom(0, 0, ir[0].data(), buffer.getNumSamples());
        c->loadImpulseResponse(std::move(buffer), rate, Convolution::Stereo::no, Convolution::Trim::no,
                               Convolution::Normalise::no);
        c->prepare({rate, static_cast<juce::uint32>(blockSize), 1});
        return [c](float* samples, int count)
        {
            float* channels[] = {samples};
            juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(count));
            c->process(juce::dsp::ProcessContextReplacing<float>(block));
        };
    };
}

/** zita-convolver with its first partition as long as the block, run in the calling thread: no added
    latency when every call is one block. The later partitions run on its threads, waited for when due
    (as an offline render must; live, a late one is skipped). */
Convolve zita(const cabfixtures::Channels& ir, int blockSize)
{
    struct Zita
    {
        Convproc convolver;
        ~Zita()
        {
            convolver.stop_process();
            while (!convolver.check_stop())
                usleep(1000);
            convolver.cleanup();
        }
    };
    auto z = std::make_shared<Zita>();
    std::vector<float> samples = ir[0];
    const auto size = static_cast<uint32_t>(samples.size());
    const auto block = static_cast<uint32_t>(blockSize);
    z->convolver.configure(1, 1, size, block, block, Convproc::MAXPART, 0.0f);
    z->convolver.impdata_create(0, 0, 1, samples.data(), 0, static_cast<int32_t>(size));
    z->convolver.start_process(0, SCHED_OTHER);
    return [z](float* data, int count)
    {
        std::copy_n(data, count, z->convolver.inpdata(0));
        z->convolver.process(true);
        std::copy_n(z->convolver.outdata(0), count, data);
    };
}

cabfixtures::Channels impulseResponse(double seconds, int channels)
{
    cabfixtures::Channels ir;
    for (int c = 0; c < channels; ++c)
        ir.push_back(cabfixtures::cabinetResponse(rate, static_cast<size_t>(seconds * rate), 5u, c));
    return ir;
}

/** Turns of the capture's network on each kernel set and of one convolution, over the same guitar. */
void beside(benchmark::State& state, Make make, double seconds, int channels)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const auto ir = impulseResponse(seconds, channels);
    const Convolve convolve = make(ir, blockSize);
    std::vector<std::unique_ptr<LayerArrayModel>> networks;
    for (const KernelSet* kernels : KernelSet::available())
    {
        auto& network = networks.emplace_back(std::make_unique<LayerArrayModel>(*kernels));
        network->setParams(standardCapture().layerArrays, standardCapture().captureWeights);
        network->prepare(blockSize);
    }
    static const std::vector<float> guitar = fixtures::pluckedGuitar(5 * 48000, 5u);
    const auto turn = static_cast<size_t>(blockSize * turnBlocks);
    std::vector<float> buffer(turn);
    std::vector<double> networkTime(networks.size(), 0.0);
    double convolutionTime = 0.0;
    size_t position = 0;
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state)
    {
        for (size_t n = 0; n < networks.size(); ++n)
        {
            std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(position), turn, buffer.begin());
            const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            for (int b = 0; b < turnBlocks; ++b)
                networks[n]->process(buffer.data() + b * blockSize, buffer.data() + b * blockSize, blockSize);
            networkTime[n] += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
            benchmark::DoNotOptimize(buffer.data());
        }
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int b = 0; b < turnBlocks; ++b)
            convolve(buffer.data() + b * blockSize, blockSize);
        convolutionTime += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        benchmark::DoNotOptimize(buffer.data());
        position = (position + turn) % (guitar.size() - turn);
    }
    const double others = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) -
                          (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart);
    const double total = convolutionTime + others;
    const double audio = static_cast<double>(state.iterations()) * static_cast<double>(turn) / rate;

    // Then four seconds more, each block timed on its own (in CPU time, to which the machine's other
    // processes add nothing), for the longest: every partition falls due in them.
    double longest = 0.0;
    for (int b = 0; b < static_cast<int>(4.0 * rate) / blockSize; ++b)
    {
        std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(position), blockSize, buffer.begin());
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        convolve(buffer.data(), blockSize);
        longest = std::max(longest, cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
        position = (position + static_cast<size_t>(blockSize)) % (guitar.size() - turn);
    }

    state.counters["x_realtime"] = audio / total;
    state.counters["other_threads"] = others / total;
    state.counters["longest_block_us"] = longest * 1e6;
    const auto sets = KernelSet::available();
    for (size_t n = 0; n < networks.size(); ++n)
        state.counters[std::string("ratio_") + sets[n]->name] = total / networkTime[n];
}

/** What a load costs the message thread: checking, trimming, resampling from 44.1 kHz and partitioning. */
void load(benchmark::State& state, double seconds)
{
    cabfixtures::Channels ir;
    for (int c = 0; c < 2; ++c)
        ir.push_back(cabfixtures::cabinetResponse(44100.0, static_cast<size_t>(seconds * 44100.0), 6u, c));
    const float* channels[] = {ir[0].data(), ir[1].data()};
    Cabinet c;
    c.prepare(rate, 64);
    for (auto _ : state)
    {
        c.load(channels, 2, static_cast<int>(ir[0].size()), 44100.0);
        c.releaseUnused();
    }
}

struct Row
{
    std::string name;
    double seconds;
    int channels;
};

/** The console output, then the tables from the counters of all runs. */
class TableReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            auto& values = counters[run.run_name.str()];
            for (const auto& [counter, value] : run.counters)
                values[counter] = value.value;
            values["real_time_ms"] = run.GetAdjustedRealTime(); // in the runs' unit, milliseconds
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto sets = KernelSet::available();
        std::printf(
            "\nN = 64, one core: each convolution's CPU time over the standard capture's network's, per "
            "kernel set; the longest block against its 1333 us\n");
        std::printf("%-22s %8s", "convolution", "IR");
        for (const KernelSet* kernels : sets)
            std::printf(" %9s", kernels->name);
        std::printf(" %11s %10s %14s\n", "x realtime", "threads", "longest block");
        for (const auto& [name, values] : counters)
        {
            if (name.rfind("Beside/", 0) != 0 || name.substr(name.size() - 3) != "/64")
                continue;
            const std::string label = name.substr(7, name.size() - 10);
            const auto slash = label.rfind('/');
            std::printf("%-22s %8s", label.substr(0, slash).c_str(), label.substr(slash + 1).c_str());
            for (const KernelSet* kernels : sets)
                std::printf(" %9.3f", values.at(std::string("ratio_") + kernels->name));
            std::printf(" %10.0fx %9.0f%% %8.0f us %3.0f%%\n", values.at("x_realtime"),
                        100.0 * values.at("other_threads"), values.at("longest_block_us"),
                        100.0 * values.at("longest_block_us") / (64e6 / rate));
        }
        std::printf(
            "\nThe Cabinet at other block sizes N: real-time factor, longest block against its length\n");
        for (const auto& [name, values] : counters)
            if (name.rfind("Cabinet/", 0) == 0)
            {
                const int n = std::stoi(name.substr(name.rfind('/') + 1));
                const double period = n * 1e6 / rate;
                std::printf("%-28s %8.0fx real time, longest block %6.0f us of %5.0f us (%3.0f%%)\n",
                            name.substr(8).c_str(), values.at("x_realtime"), values.at("longest_block_us"),
                            period, 100.0 * values.at("longest_block_us") / period);
            }
        std::printf("\nA load on the message thread (stereo IR at 44.1 kHz into a 48 kHz chain):\n");
        for (const auto& [name, values] : counters)
            if (name.rfind("Load/", 0) == 0)
                std::printf("%-10s %8.1f ms\n", name.substr(5).c_str(), values.at("real_time_ms"));
    }

  private:
    std::map<std::string, std::map<std::string, double>> counters;
};
} // namespace

int main(int argc, char** argv)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);

    benchmark::Initialize(&argc, argv);
    const auto besideAt =
        [](const std::string& name, const Make& make, double seconds, int channels, std::vector<int> blocks)
    {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), beside, make, seconds, channels);
        for (const int n : blocks)
            b->Arg(n);
        b->Unit(benchmark::kMicrosecond);
    };
    // A one-sample IR: what a call costs whatever the IR.
    besideAt("Beside/Cabinet/1 sample", cabinet, 1.0 / rate, 1, {64});
    for (const double seconds : {1.0, 4.0})
    {
        const std::string ir = std::to_string(static_cast<int>(seconds)) + "s";
        besideAt("Beside/Cabinet/" + ir, cabinet, seconds, 1, {64});
        besideAt("Beside/zita-convolver/" + ir, zita, seconds, 1, {64});
        besideAt("Beside/JUCE uniform/" + ir, juceConvolution(0), seconds, 1, {64});
        for (const int head : {1024, 2048, 4096, 8192})
            besideAt("Beside/JUCE head " + std::to_string(head) + "/" + ir, juceConvolution(head), seconds, 1,
                     {64});
    }
    const Row rows[] = {
        {"1s mono", 1.0, 1}, {"1s stereo", 1.0, 2}, {"4s mono", 4.0, 1}, {"10s stereo", 10.0, 2}};
    for (const Row& row : rows)
        besideAt("Cabinet/" + row.name, cabinet, row.seconds, row.channels, {32, 64, 128, 512});
    for (const double seconds : {1.0, 10.0})
        benchmark::RegisterBenchmark(("Load/" + std::to_string(static_cast<int>(seconds)) + "s").c_str(),
                                     load, seconds)
            ->Unit(benchmark::kMillisecond);

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}
