// What a model load costs the host: processing is suspended only while the network built beside the
// running one is swapped in, for the two built-in models and for the largest shape the reader accepts.
// The whole load on the message thread (reading, checking and building) is measured beside it, and for a
// capture of the standard size too, and so is restoring a project's state, up to the largest a state
// holds. Prints the times at the end.
#include "ModelFixtures.h"
#include "model/ModelReader.h"
#include "processor/ProjectState.h"
#include "processor/RoziVudIrAudioProcessor.h"

#include <BinaryData.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

namespace
{
// The most work and memory the checks let through: 24 channels over 20 layers, the trainers' largest, with
// every dilation as long as the 64 MiB limit allows.
fixtures::Shape largestShape()
{
    const auto withDilation = [](int dilation)
    { return fixtures::Shape{1, 1, 24, 3, "gated", std::vector<int>(20, dilation)}; };
    int low = 1, high = 1 << 20;
    while (high - low > 1)
    {
        const int middle = (low + high) / 2;
        (fixtures::accepted(withDilation(middle)) ? low : high) = middle;
    }
    return withDilation(low);
}

juce::String modelText(const fixtures::Model& model)
{
    const auto& s = model.shape;
    juce::String dilations, variables;
    for (const int d : s.dilations)
        dilations << (dilations.isEmpty() ? "" : ",") << d;
    for (const auto& variable : model.variables)
    {
        juce::String data;
        for (const float value : variable.data)
            data << (data.isEmpty() ? "\"" : ",\"") << juce::String(value, 9) << "\"";
        variables << (variables.isEmpty() ? "" : ",") << "{\"layer_idx\":" << variable.layer << ",\"data\":["
                  << data << "],\"name\":\"" << juce::String(variable.name) << "\"}";
    }
    return "{\"level_adjust\":0,\"activation\":\"" + juce::String(s.activation) +
           "\",\"output_channels\":1,\"input_channels\":1,\"residual_channels\":" + juce::String(s.residual) +
           ",\"filter_width\":" + juce::String(s.width) + ",\"dilations\":[" + dilations +
           "],\"variables\":[" + variables + "]}";
}

const juce::String& descriptionOf(int which)
{
    static const juce::String clean(BinaryData::ridod_clean_p0088_json);
    static const juce::String lead(BinaryData::ridod_fullD_p0153_json);
    static const juce::String largest = modelText(fixtures::randomModel(largestShape(), 17u));
    static const juce::String capture =
        juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam").loadFileAsString();
    return which == 0 ? clean : which == 1 ? lead : which == 2 ? largest : capture;
}

// The suspended part of a load: the swap of the built network with the running one.
void Suspended(benchmark::State& state)
{
    const ModelReader reader{juce::var(descriptionOf(static_cast<int>(state.range(0))))};
    if (reader.check().failed())
        state.SkipWithError(reader.check().getErrorMessage().toRawUTF8());
    WaveNetModel running("linear", {1}), built("linear", {1});
    for (auto* network : {&running, &built})
    {
        network->setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels,
                           reader.filterWidth, reader.activation, reader.dilations, reader.levelAdjust);
        reader.loadVariables(*network);
        network->prepare(512);
    }
    for (auto _ : state)
    {
        std::swap(running, built);
        benchmark::ClobberMemory();
    }
}

// The whole load on the message thread, from a file as the panel's chooser makes it.
void WholeLoad(benchmark::State& state)
{
    const auto file = juce::File::createTempFile(".json");
    file.replaceWithText(descriptionOf(static_cast<int>(state.range(0))));
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    for (auto _ : state)
    {
        // Each load builds a network of its own, and the one it replaces goes with it.
        if (const auto loaded = processor.loadToneFile(file); loaded.failed())
            state.SkipWithError(loaded.getErrorMessage().toRawUTF8());
    }
    file.deleteFile();
}

// A project's state, as the host hands it back: the standard capture; the largest accepted shape; the
// largest tone a state holds, 16 MiB of numbers that the reader parses whole before it finds no model.
juce::MemoryBlock stateOf(int which)
{
    ProjectState state;
    state.tone.fromFile = true;
    state.tone.file = juce::File("/nowhere/tone.nam");
    if (which == 0)
        state.tone.content = descriptionOf(3).toStdString();
    else if (which == 1)
        state.tone.content = descriptionOf(2).toStdString();
    else
    {
        // As many numbers as the reader parses before it refuses a text for its count of values.
        std::string numbers;
        while (numbers.size() + 20 < static_cast<std::size_t>(ModelLimits::fileBytes))
            numbers += "0.123456,";
        state.tone.content = "{\"weights\": [" + numbers + "0]}";
    }
    return ProjectState::write(state);
}

// The whole restore, on the thread the host restores on: reading the block and loading its tone.
void Restore(benchmark::State& state)
{
    const auto block = stateOf(static_cast<int>(state.range(0)));
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    for (auto _ : state)
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    state.counters["state_kib"] = static_cast<double>(block.getSize()) / 1024.0;
}

class MillisecondReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto largest = largestShape();
        const auto largestName = "largest accepted shape (" + std::to_string(largest.residual) +
                                 " channels, " + std::to_string(largest.dilations.size()) +
                                 " layers of dilation " + std::to_string(largest.dilations[0]) + ")";
        const char* names[] = {"clean model", "lead model", largestName.c_str()};
        for (int which = 0; which < 3; ++which)
            std::printf("%s: processing suspended for %.3f us of a %.2f ms load\n", names[which],
                        1000.0 * milliseconds["Suspended/" + std::to_string(which)],
                        milliseconds["WholeLoad/" + std::to_string(which)]);
        std::printf("capture of the format trainer's standard size: a %.2f ms load, settling included\n",
                    milliseconds["WholeLoad/3"]);
        const char* states[] = {"the standard capture", largestName.c_str(),
                                "16 MiB of numbers and no model, the largest tone a state holds"};
        for (int which = 0; which < 3; ++which)
            std::printf("restoring a project whose tone is %s: %.2f ms\n", states[which],
                        milliseconds["Restore/" + std::to_string(which)]);
    }

  private:
    std::map<std::string, double> milliseconds;
};
} // namespace

BENCHMARK(Suspended)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeLoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Restore)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MillisecondReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
