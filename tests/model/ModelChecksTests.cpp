/*
 * Checks the verdicts ModelChecks gives on a network's shape, for plain models and for captures
 * made of layer arrays. An empty string means the shape is accepted; otherwise the text gives the
 * reason, which the tests compare whole or search for the part that names the cause. Many expected
 * figures are built from ModelLimits and follow when a limit moves, but the capture cases spell
 * out some of them, such as 1,024 and 65,536, and these must be changed along with the limit.
 */
#include "model/ModelChecks.h"
#include "model/ModelLimits.h"

#include "engine/LayerArrayFixtures.h"
#include "engine/ModelFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using fixtures::Shape;

// Spreads a fixture's fields into the call in the order the check takes them; several neighbours
// are plain ints, so a swapped pair would still compile.
std::string refusalOf(const Shape& s)
{
    return ModelChecks::refusalOf(s.inputs, s.outputs, s.residual, s.width, s.activation, s.dilations);
}

// The top of a 32-bit int: adding to it or multiplying it no longer fits, so a check has to
// compare it with the bound before computing with it.
constexpr int largest = 2147483647;

// Two stacks of 1, 2, 4 ... 512, as users' trainers make them.
std::vector<int> dilationsTwice()
{
    // Ends with 20 entries, since d takes ten values from 1 to 512 in each stack.
    std::vector<int> dilations;
    for (int stack = 0; stack < 2; ++stack)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back(d);
    return dilations;
}
} // namespace

TEST(ModelChecks, RefusesCountsBeyondTheBoundsNamingTheField)
{
    // Bounds far beyond real models, so that no loop of a load runs long: a filter width of 2^31 - 1
    // over channels that need no memory once took seconds to load, in a tiny file.
    const auto bound = [](int value) { return ", beyond the bound of " + ModelChecks::thousands(value); };
    // Each shape has one field past its bound. The case without channels also has no output, yet
    // the filter width is the expected reason, so the bounds must be checked before the output
    // count.
    const struct
    {
        const char* label;
        Shape shape;
        std::string reason;
    } cases[] = {
        {"HugeInputs",
         {largest, 1, 10, 3, "gated", {1}},
         "has \"input_channels\": 2147483647" + bound(ModelLimits::channels)},
        {"HugeOutputs",
         {1, ModelLimits::channels + 1, 10, 3, "gated", {1}},
         "has \"output_channels\": " + std::to_string(ModelLimits::channels + 1) +
             bound(ModelLimits::channels)},
        {"HugeResidual",
         {1, 1, largest, 3, "gated", {1}},
         "has \"residual_channels\": 2147483647" + bound(ModelLimits::channels)},
        {"HugeFilterWidthWithoutChannels",
         {0, 0, 0, largest, "gated", std::vector<int>(10, 1)},
         "has \"filter_width\": 2147483647" + bound(ModelLimits::filterWidth)},
        {"HugeDilation",
         {1, 1, 10, 3, "gated", {1, largest}},
         "has \"dilations\" entry 1: 2147483647" + bound(ModelLimits::dilation)},
        {"ManyLayers",
         {1, 1, 10, 3, "gated", std::vector<int>(100000, 1)},
         "has 100,000 \"dilations\"" + bound(ModelLimits::layers) + " layers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOf(c.shape), c.reason) << c.label;
    // The bounds themselves are within them (this shape is refused for its work).
    const Shape atTheBounds{1,      1,
                            1,      ModelLimits::filterWidth,
                            "tanh", std::vector<int>(ModelLimits::layers, ModelLimits::dilation)};
    // Only the wording is tested here, because a refusal is still expected; the bounds on width,
    // layers and dilation are therefore inclusive.
    EXPECT_EQ(refusalOf(atTheBounds).find("beyond the bound"), std::string::npos) << refusalOf(atTheBounds);
}

TEST(ModelChecks, RefusesANetworkThatWritesNoOutput)
{
    EXPECT_EQ(refusalOf({1, 0, 10, 3, "gated", {1, 2}}),
              "has \"output_channels\": 0, so the network would write no output");
    // Even with no activation and no layers, the missing output is the reason to be named, so this
    // test has to come before those on the other empty fields.
    EXPECT_EQ(refusalOf({0, 0, 0, 0, "", {}}),
              "has \"output_channels\": 0, so the network would write no output");
}

TEST(ModelChecks, RefusesShapesBeyondTheMemoryOrTheWorkBudgetAndSaysWhich)
{
    // The limit is cut to whole MiB and printed with a fixed \".0\", so this text matches only
    // while networkBytes is a whole number of MiB.
    const std::string memory =
        "more than " + std::to_string(static_cast<int>(ModelLimits::networkBytes / 1048576)) + ".0 MiB";
    const std::string work = "more than the " + ModelChecks::thousands(ModelLimits::workBudget) +
                             " that still run at twice real time at 48 kHz";
    // LongHistories has the channels, width and layer count of a shape accepted below, but each
    // layer looks back 2 x 20,000 samples: 40,000 x 24 channels x 4 bytes x 20 layers is about 73
    // MiB. TwoChannelsOverTheMostLayers has few weights per layer and is still expected to exceed
    // the work budget through its number of layers.
    const struct
    {
        const char* label;
        Shape shape;
        std::string reason;
    } cases[] = {
        {"LongHistories", {1, 1, 24, 3, "gated", std::vector<int>(20, 20000)}, memory},
        {"WideLayers", {1, 1, 1024, 1, "linear", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, memory},
        {"WideFiltersInATinyFile", {1, 1, 64, 64, "gated", std::vector<int>(19, 1)}, work},
        {"FortyChannelsOverTwentyLayers", {1, 1, 40, 3, "gated", dilationsTwice()}, work},
        {"TwoChannelsOverTheMostLayers",
         {1, 1, 2, 3, "gated", std::vector<int>(ModelLimits::layers, 1)},
         work},
    };
    for (const auto& c : cases)
    {
        const auto refusal = refusalOf(c.shape);
        // The opening is the same for both budgets; the estimate that follows it is left out of
        // the comparison, so a change in how the cost is counted does not break the test by
        // itself.
        EXPECT_NE(refusal.find("has a shape the network refuses (the network would take "), std::string::npos)
            << c.label << ": " << refusal;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.label << ": " << refusal;
    }
}

TEST(ModelChecks, AcceptsTheBuiltInShapeAndTheLargerShapesUsersTrain)
{
    EXPECT_EQ(refusalOf({1, 1, 10, 3, "gated", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}}), "");
    // The widest of these, 24 channels over 20 layers, guards the budget from below: a limit
    // lowered far enough to refuse it fails here, while the 40 channels refused above guard it
    // from the other side.
    for (const int channels : {16, 20, 24})
        for (const char* activation : {"gated", "softgated", "tanh"})
            EXPECT_EQ(refusalOf({1, 1, channels, 3, activation, dilationsTwice()}), "")
                << channels << " channels, " << activation;
}

TEST(ModelChecks, QuotesAtMostAFewDozenCharactersAndSplitsNoCharacter)
{
    // A name of exactly this many characters is quoted whole; one more brings the cut, with the
    // dots placed inside the closing quote.
    const int most = ModelLimits::quotedCharacters;
    EXPECT_EQ(ModelChecks::quoted("Tanh"), "\"Tanh\"");
    EXPECT_EQ(ModelChecks::quoted(std::string(most, 'x')), "\"" + std::string(most, 'x') + "\"");
    EXPECT_EQ(ModelChecks::quoted(std::string(15'000'000, 'x')), "\"" + std::string(most, 'x') + "...\"");
    std::string accents;
    // Runs to most inclusive, which makes one character too many. The cut must count characters
    // and not bytes: what is kept is 2 x most bytes, and a cut after most bytes would keep only
    // half of them or split a pair.
    for (int i = 0; i <= most; ++i)
        accents += "\xc3\xa9"; // é, two bytes each
    EXPECT_EQ(ModelChecks::quoted(accents), "\"" + accents.substr(0, 2 * most) + "...\"");
}

TEST(ModelChecks, AcceptsTheCaptureSizesOfTheFormatsTrainer)
{
    for (const char* size : {"standard", "lite", "feather", "nano"})
        EXPECT_EQ(ModelChecks::refusalOf(fixtures::trainerSize(size)), "") << size;
}

TEST(ModelChecks, RefusesCapturesBeyondTheBoundsOrTheBudgetAndSaysWhich)
{
    // Each capture below starts as the accepted standard size and is changed just enough to earn
    // one refusal. Here array 1 still takes the old width, and the bound is nevertheless the
    // reason expected.
    auto wide = fixtures::trainerSize("standard");
    wide[0].channels = 2 * ModelLimits::channels;
    auto deep = fixtures::trainerSize("standard");
    // This array alone is exactly at the bound; the dilations of array 0 come on top, so the check
    // has to add up the layers of all arrays.
    deep[1].dilations = std::vector<int>(ModelLimits::layers, 1);
    auto far = fixtures::trainerSize("standard");
    far[1].dilations.back() = ModelLimits::dilation + 1;
    auto slow = fixtures::trainerSize("standard");
    // The second array's input size moves together with the first one's channels, so that the
    // arrays still fit each other and the work is the only thing left to refuse.
    slow[0].channels = 72;
    slow[1].inputSize = 72;
    auto stereo = fixtures::trainerSize("standard");
    stereo[0].inputSize = 2;
    auto unknown = fixtures::trainerSize("standard");
    unknown[1].activation = std::string(1000, 'S');
    auto longHistory = fixtures::trainerSize("standard");
    // 60,000 is within the dilation bound of 65,536, so only the memory for the histories can be
    // the cause.
    longHistory[0].dilations = std::vector<int>(20, 60000);
    const struct
    {
        const char* label;
        std::vector<LayerArrayConfig> arrays;
        std::string reason;
    } cases[] = {
        {"NoArrays", {}, "has no layer arrays, so the network would write no output"},
        {"ManyArrays",
         std::vector<LayerArrayConfig>(ModelLimits::layerArrays + 1, fixtures::trainerSize("nano")[1]),
         "has 65 layer arrays, beyond the bound of 64"},
        {"WideArray", wide, "has \"channels\": 2048 in layer array 0, beyond the bound of 1,024"},
        {"DeepArrays", deep,
         "has more than 1,024 \"dilations\" in its layer arrays, beyond the bound of 1,024 layers"},
        {"FarDilation", far, "has \"dilations\" entry 9: 65537 in layer array 1, beyond the bound of 65,536"},
        {"UnknownActivation", unknown,
         "has \"activation\": \"" + std::string(ModelLimits::quotedCharacters, 'S') +
             "...\" in layer array 1, which the engine lacks"},
        {"WhatTheNetworkRefuses", stereo, "has a shape the network refuses (layer array 0: input_size is 2"},
        {"TooMuchWork", slow, "multiply-adds per sample"},
        {"TooMuchMemory", longHistory, "MiB at a block of 4096 samples, more than 64.0 MiB"},
    };
    // The reasons are parts of the full text, since the cost estimates carry figures that are not
    // pinned here. A failure prints the whole refusal, and an accepted capture shows up as an
    // empty one.
    for (const auto& c : cases)
        EXPECT_NE(ModelChecks::refusalOf(c.arrays).find(c.reason), std::string::npos)
            << c.label << ": " << ModelChecks::refusalOf(c.arrays);
}
