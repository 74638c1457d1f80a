// The networks against PyTorch: tools/torch-reference builds the same networks with torch's Conv1d from the
// file formats' descriptions alone, and wrote these fixtures with their output: our own format's in
// fixtures/torch, captures (.nam) in fixtures/nam.
#include "model/ModelReader.h"

#include "LayerArrayModel.h"
#include "WaveNetModel.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::File fixtures = juce::File(KORVALIN_FIXTURES_DIR);

std::vector<float> readFloats(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    std::vector<float> values(bytes.getSize() / sizeof(float));
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto bits =
            juce::ByteOrder::littleEndianInt(static_cast<const char*>(bytes.getData()) + i * sizeof(float));
        std::memcpy(&values[i], &bits, sizeof(float));
    }
    return values;
}

// Runs process(offset, count) over the samples in uneven blocks, which cross block boundaries at many
// places of the receptive field.
template <typename Process>
void inUnevenBlocks(size_t samples, Process&& process)
{
    for (size_t done = 0, step = 1; done < samples; step = step * 7 % 509 + 1)
    {
        const size_t count = std::min(step, samples - done);
        process(done, count);
        done += count;
    }
}

// The largest difference from the expected signal, as a fraction of its peak.
void expectWithin(const std::vector<float>& output, const std::vector<float>& expected, float tolerance,
                  const juce::String& name)
{
    ASSERT_EQ(output.size(), expected.size()) << name;
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::abs(expected[i]));
        worst = std::max(worst, std::abs(output[i] - expected[i]));
    }
    EXPECT_GT(peak, 0.01f) << name;
    EXPECT_LE(worst, tolerance * peak) << name << ": worst difference " << worst << " at peak " << peak;
}
} // namespace

using TorchCrossCheck = kernelsets::OnEachKernelSet;

TEST_P(TorchCrossCheck, NetworkMatchesPyTorchForEveryFixtureShape)
{
    const auto folder = fixtures.getChildFile("torch");
    const auto models = folder.findChildFiles(juce::File::findFiles, false, "*.json");
    ASSERT_GE(models.size(), 6) << folder.getFullPathName();
    for (const auto& model : models)
    {
        const auto name = model.getFileNameWithoutExtension();
        const ModelReader reader(model);
        ASSERT_TRUE(reader.check().wasOk()) << name << ": " << reader.check().getErrorMessage();

        WaveNetModel network("linear", {1}, kernels());
        network.prepare(512);
        network.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels,
                          reader.filterWidth, reader.activation, reader.dilations, reader.levelAdjust);
        reader.loadVariables(network);

        auto input = readFloats(folder.getChildFile(name + ".input.f32"));
        const auto expected = readFloats(folder.getChildFile(name + ".output.f32"));
        const size_t samples = input.size() / static_cast<size_t>(reader.inputChannels);
        ASSERT_EQ(expected.size(), samples * static_cast<size_t>(reader.outputChannels)) << name;

        std::vector<float> output(expected.size());
        inUnevenBlocks(samples,
                       [&](size_t done, size_t count)
                       {
                           std::vector<const float*> in;
                           std::vector<float*> out;
                           for (int c = 0; c < reader.inputChannels; ++c)
                               in.push_back(input.data() + static_cast<size_t>(c) * samples + done);
                           for (int c = 0; c < reader.outputChannels; ++c)
                               out.push_back(output.data() + static_cast<size_t>(c) * samples + done);
                           network.process(in.data(), out.data(), static_cast<int>(count));
                       });
        expectWithin(output, expected, 1e-5f, name);
    }
}

// Read through ModelReader and run by LayerArrayModel, against PyTorch's float64 run: the kernel sets land
// at most 1.7e-6 from it on these (gated, baseline kernels; a float32 run of PyTorch itself lands 1.4e-6
// away), within the tolerance of 1e-5 of each fixture's peak.
TEST_P(TorchCrossCheck, CaptureMatchesPyTorchForEveryNamFixture)
{
    const auto folder = fixtures.getChildFile("nam");
    int cases = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.nam"))
    {
        const auto name = file.getFileNameWithoutExtension();
        const auto inputFile = folder.getChildFile(name + ".input.f32");
        if (!inputFile.existsAsFile())
            continue; // a capture without a cross-check signal, played elsewhere
        ++cases;
        const ModelReader reader(file);
        ASSERT_TRUE(reader.check().wasOk()) << name << ": " << reader.check().getErrorMessage();
        ASSERT_TRUE(reader.isCapture()) << name;

        LayerArrayModel network(kernels());
        network.prepare(512);
        network.setParams(reader.layerArrays, reader.captureWeights);

        const auto input = readFloats(inputFile);
        const auto expected = readFloats(folder.getChildFile(name + ".output.f32"));
        std::vector<float> output(input.size());
        inUnevenBlocks(
            input.size(), [&](size_t done, size_t count)
            { network.process(input.data() + done, output.data() + done, static_cast<int>(count)); });
        expectWithin(output, expected, 1e-5f, name);
    }
    EXPECT_GE(cases, 9) << folder.getFullPathName();
}

INSTANTIATE_TEST_SUITE_P(KernelSets, TorchCrossCheck, kernelsets::all(), kernelsets::name);
