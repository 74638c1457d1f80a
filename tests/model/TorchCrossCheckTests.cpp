// The network against PyTorch: tools/torch-reference builds the same network with torch's Conv1d from
// the file format's description alone, and wrote these fixtures with its output.
#include "model/ModelReader.h"

#include "WaveNetModel.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::File fixtures = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("torch");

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
} // namespace

using TorchCrossCheck = kernelsets::OnEachKernelSet;

TEST_P(TorchCrossCheck, NetworkMatchesPyTorchForEveryFixtureShape)
{
    const auto models = fixtures.findChildFiles(juce::File::findFiles, false, "*.json");
    ASSERT_GE(models.size(), 6) << fixtures.getFullPathName();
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

        auto input = readFloats(fixtures.getChildFile(name + ".input.f32"));
        const auto expected = readFloats(fixtures.getChildFile(name + ".output.f32"));
        const size_t samples = input.size() / static_cast<size_t>(reader.inputChannels);
        ASSERT_EQ(expected.size(), samples * static_cast<size_t>(reader.outputChannels)) << name;

        std::vector<float> output(expected.size());
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < reader.inputChannels; ++c)
            in.push_back(input.data() + static_cast<size_t>(c) * samples);
        for (int c = 0; c < reader.outputChannels; ++c)
            out.push_back(output.data() + static_cast<size_t>(c) * samples);
        // Uneven blocks, to cross block boundaries at many places of the receptive field.
        for (size_t done = 0, step = 1; done < samples; step = step * 7 % 509 + 1)
        {
            const size_t count = std::min(step, samples - done);
            std::vector<const float*> inBlock;
            std::vector<float*> outBlock;
            for (auto* p : in)
                inBlock.push_back(p + done);
            for (auto* p : out)
                outBlock.push_back(p + done);
            network.process(inBlock.data(), outBlock.data(), static_cast<int>(count));
            done += count;
        }

        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            peak = std::max(peak, std::abs(expected[i]));
            worst = std::max(worst, std::abs(output[i] - expected[i]));
        }
        EXPECT_GT(peak, 0.01f) << name;
        EXPECT_LE(worst, 1e-5f * peak) << name << ": worst difference " << worst << " at peak " << peak;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, TorchCrossCheck, kernelsets::all(), kernelsets::name);
