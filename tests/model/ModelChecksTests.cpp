#include "model/ModelChecks.h"
#include "model/ModelLimits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct Shape
{
    int inputs;
    int outputs;
    int residual;
    int width;
    std::string activation;
    std::vector<int> dilations;
};

std::string refusalOf(const Shape& s)
{
    return ModelChecks::refusalOf(s.inputs, s.outputs, s.residual, s.width, s.activation, s.dilations);
}

constexpr int largest = 2147483647;

// Two stacks of 1, 2, 4 ... 512, as users' trainers make them.
std::vector<int> dilationsTwice()
{
    std::vector<int> dilations;
    for (int stack = 0; stack < 2; ++stack)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back(d);
    return dilations;
}
} // namespace

TEST(ModelChecks, RefusesShapesBeyondTheMemoryOrTheWorkBudgetAndSaysWhich)
{
    const std::string memory =
        "more than " + std::to_string(static_cast<int>(ModelLimits::networkBytes / 1048576)) + ".0 MiB";
    const std::string work = "more than the " + ModelChecks::thousands(ModelLimits::workBudget) +
                             " that still run at twice real time at 48 kHz";
    const struct
    {
        const char* label;
        Shape shape;
        std::string reason;
    } cases[] = {
        {"HugeResidual", {1, 1, largest, 3, "gated", {1}}, memory},
        {"HugeInputs", {largest, 1, largest, 1, "linear", {1}}, memory},
        {"HugeFilterWidth", {1, 1, 10, largest, "gated", {0}}, memory},
        {"HugeDilation", {1, 1, 10, 3, "gated", {largest}}, memory},
        {"ManyLayers", {1, 1, 10, 3, "gated", std::vector<int>(100000, 1)}, memory},
        {"WideFiltersInATinyFile", {1, 1, 64, 64, "gated", std::vector<int>(19, 1)}, work},
        {"ManyLayersWithoutChannels", {0, 0, 0, 3, "gated", std::vector<int>(120000, 1)}, work},
        {"FortyChannelsOverTwentyLayers", {1, 1, 40, 3, "gated", dilationsTwice()}, work},
    };
    for (const auto& c : cases)
    {
        const auto refusal = refusalOf(c.shape);
        EXPECT_NE(refusal.find("has a shape the network refuses (the network would take "), std::string::npos)
            << c.label << ": " << refusal;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.label << ": " << refusal;
    }
}

TEST(ModelChecks, AcceptsTheBuiltInShapeAndTheLargerShapesUsersTrain)
{
    EXPECT_EQ(refusalOf({1, 1, 10, 3, "gated", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}}), "");
    for (const int channels : {16, 20, 24})
        for (const char* activation : {"gated", "softgated", "tanh"})
            EXPECT_EQ(refusalOf({1, 1, channels, 3, activation, dilationsTwice()}), "")
                << channels << " channels, " << activation;
}
