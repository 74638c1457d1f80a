// The whole audio callback (equaliser, gains, network, level; stereo) next to the network alone, the
// callback fed with tiny input, the callback of a host that prepared for one sample and sends 512, and the
// finite check on its output alone, all in one run. Prints the ratios at the end.
#include "model/ModelReader.h"
#include "processor/RoziVudIrAudioProcessor.h"

#include <BinaryData.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

namespace
{
// Times the plugin's callback and parts of it on synthetic input, then compares the times. The
// callback benchmarks share runCallback and differ in input level and prepared block size, while
// NetworkAlone and FiniteCheck time one channel of a single stage. RatioReporter collects each
// result under its benchmark name as the runs finish and looks the names up again in Finalize, so
// the registrations and the strings there must agree. This rate both generates the input and turns
// sample counts into seconds of audio.
constexpr double sampleRate = 48000.0;

// Sums two sines of amplitudes 0.3 and 0.1, so no sample exceeds 0.4 times scale.
std::vector<float> guitarLike(size_t length, float scale)
{
    std::vector<float> samples(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        samples[i] = scale * static_cast<float>(0.3 * std::sin(6.2831853 * 110.0 * t) +
                                                0.1 * std::sin(6.2831853 * 331.0 * t));
    }
    return samples;
}

void reportRealTime(benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed(state.iterations() * blockSize);
    // Seconds of audio processed, which kIsRate divides by the elapsed time: 750 blocks of 64
    // samples are 1 s of audio, so a run of 0.1 s shows 10.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// preparedSize is kept apart from the block size sent, so that a host whose blocks outgrow its
// prepareToPlay can be timed too.
void runCallback(benchmark::State& state, float inputScale, int preparedSize)
{
    const int blockSize = static_cast<int>(state.range(0));
    RoziVudIrAudioProcessor processor;
    processor.applyPanel(processor.panelSettings());
    processor.setEqualiser(2.0f, -1.0f, 1.0f, 3.0f);
    processor.loadBuiltInModel();
    processor.prepareToPlay(sampleRate, preparedSize);
    const auto input = guitarLike(static_cast<size_t>(blockSize), inputScale);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // The callback overwrites the buffer, so it is refilled each time; otherwise an iteration
        // would process the output of the one before. The copies count in the measured time.
        buffer.copyFrom(0, 0, input.data(), blockSize);
        buffer.copyFrom(1, 0, input.data(), blockSize);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportRealTime(state, blockSize);
}

void Callback(benchmark::State& state)
{
    runCallback(state, 1.0f, static_cast<int>(state.range(0)));
}

void CallbackWithTinyInput(benchmark::State& state)
{
    // Dividing by the 0.4 peak bound keeps the input within 1e-30. That is still a normal float,
    // but the product of two such values underflows.
    runCallback(state, 1e-30f / 0.4f, static_cast<int>(state.range(0)));
}

// A host that declares blocks of one sample in prepareToPlay and then sends longer ones.
void CallbackPreparedForOneSample(benchmark::State& state)
{
    runCallback(state, 1.0f, 1);
}

void NetworkAlone(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    WaveNetModel network("linear", {1});
    const ModelReader reader{juce::var(juce::String(BinaryData::ridod_clean_p0088_json))};
    // The network starts with a placeholder shape; the one read from the model replaces it before
    // the weights are loaded.
    network.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels,
                      reader.filterWidth, reader.activation, reader.dilations, reader.levelAdjust);
    reader.loadVariables(network);
    network.prepare(blockSize);
    const auto input = guitarLike(static_cast<size_t>(blockSize), 3.0f);
    std::vector<float> buffer(input.size());
    float* channels[] = {buffer.data()};
    for (auto _ : state)
    {
        std::copy(input.begin(), input.end(), buffer.begin());
        network.process(channels, channels, blockSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportRealTime(state, blockSize);
}

// The check that keeps non-finite blocks from the host, alone over one channel of a block.
void FiniteCheck(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const auto input = guitarLike(static_cast<size_t>(blockSize), 1.0f);
    for (auto _ : state)
    {
        // Makes the compiler assume the samples may have changed, so it cannot compute the check
        // once and reuse the result.
        benchmark::DoNotOptimize(input.data());
        benchmark::DoNotOptimize(RoziVudIrAudioProcessor::allFinite(input.data(), blockSize));
    }
    reportRealTime(state, blockSize);
}

// Keeps each run's time per block so the ratios can be printed once all have run.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregates such as means are skipped; if a name is repeated, its last run stays.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const int n : {64, 512})
        {
            // Builds the library's own run name, such as Callback/64. A name that did not run, for
            // example one filtered out, reads as 0.
            const auto at = [&](const char* name)
            { return seconds[std::string(name) + "/" + std::to_string(n)]; };
            // With 12 us for the callback and 10 us for the network, the first figure is 20.0%.
            std::printf(
                "N = %d: equaliser, gains and level cost %.1f%% of the network; tiny input costs %.2fx "
                "ordinary input\n",
                n, 100.0 * (at("Callback") - at("NetworkAlone")) / at("NetworkAlone"),
                at("CallbackWithTinyInput") / at("Callback"));
            std::printf("N = %d: the finite check on the output costs %.3f%% of the callback\n", n,
                        100.0 * at("FiniteCheck") / at("Callback"));
        }
        std::printf("N = 512 after a prepare for 1 sample: %.2fx the callback prepared for 512\n",
                    seconds["CallbackPreparedForOneSample/512"] / seconds["Callback/512"]);
    }

  private:
    // Real time per iteration by run name, in the run's time unit: nanoseconds, as no registration
    // here sets another. Only ratios are taken, so the unit cancels out.
    std::map<std::string, double> seconds;
};
} // namespace

BENCHMARK(NetworkAlone)->Arg(64)->Arg(512);
BENCHMARK(Callback)->Arg(64)->Arg(512);
BENCHMARK(CallbackWithTinyInput)->Arg(64)->Arg(512);
// Only 512, the one size Finalize looks up for this benchmark.
BENCHMARK(CallbackPreparedForOneSample)->Arg(512);
BENCHMARK(FiniteCheck)->Arg(64)->Arg(512);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
