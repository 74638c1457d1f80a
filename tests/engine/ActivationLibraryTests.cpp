/*
 * Holds the activation functions of each kernel set to per-sample reference formulas, bit for bit
 * where a function is exact and within a small relative tolerance elsewhere. The parameterised
 * tests fetch functions for the current set, run them in place on a copy of the input and compare
 * with that input or a reference result. A block stores its channels one after another, and a
 * gated function pairs the first half of the channels, the signals, with the second half, the
 * gates. The plain tests at the end cover empty blocks and name lookup, which need no choice of
 * set.
 */
#include "ActivationLibrary.h"
#include "ModelFixtures.h"
#include "ReferenceWaveNet.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace
{
// The library's names, then the kernel sets' activations that no name reaches yet.
const std::vector<std::string> allNames{"tanh",  "sigmoid",   "relu",     "softsign", "linear",
                                        "gated", "softgated", "hardtanh", "leakyRelu"};

/** The function of `name` in a kernel set: the library's, or the set's own for the last names. */
ActivationFunction activation(const std::string& name, const KernelSet& kernels)
{
    // These two names must be caught before the library lookup, which throws std::invalid_argument
    // for a name it does not know.
    if (name == "hardtanh")
        return kernels.hardtanh;
    if (name == "leakyRelu")
        return kernels.leakyRelu;
    return ActivationLibrary::getActivation(name, kernels);
}

/** The literal per-sample form of `name`. */
void literal(const std::string& name, float* data, int channels, int samples)
{
    // A NaN fails every comparison and -0.0f is not below 0.0f, so both fall through to the value
    // itself, NaN or sign kept. The vector kernels are held to the same outcome.
    if (name == "hardtanh")
        for (int k = 0; k < channels * samples; ++k)
            data[k] = data[k] < -1.0f ? -1.0f : data[k] > 1.0f ? 1.0f : data[k];
    else if (name == "leakyRelu")
        for (int k = 0; k < channels * samples; ++k)
            data[k] = data[k] < 0.0f ? 0.01f * data[k] : data[k];
    else
        reference::activate(name, data, channels, samples);
}

// Stricter than ==, which takes 0.0f and -0.0f for equal, and also usable on NaNs, which == never
// matches.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// The vector expf and tanhf are within a few ulp of the scalar ones (a gated value combines both);
// everything else is exact.
bool isExact(const std::string& name)
{
    // The list also selects the functions that the edge-value test compares by bits, so a name
    // added here has to pass there too.
    return name == "relu" || name == "softsign" || name == "linear" || name == "softgated" ||
           name == "hardtanh" || name == "leakyRelu";
}

void expectCloseToFormula(const std::string& name, float actual, float expected)
{
    const bool exact = isExact(name);
    // The tolerance is eight float epsilons of the expected value, about 4.8e-7 for 0.5. The added
    // 1e-30f keeps the bound above zero when the expected value is zero.
    if (exact)
        EXPECT_TRUE(sameBits(actual, expected)) << name << ": " << actual << " vs " << expected;
    else
        EXPECT_NEAR(actual, expected,
                    8.0f * std::numeric_limits<float>::epsilon() * std::fabs(expected) + 1e-30f)
            << name;
}

using ActivationLibraryOnEachKernelSet = kernelsets::OnEachKernelSet;

TEST_P(ActivationLibraryOnEachKernelSet, EveryFunctionComputesItsFormula)
{
    // 3 channels of 37 samples: full vectors and a partial one, and a gated block with an odd channel.
    const int channels = 3;
    // The block has 3 * 37 = 111 values, which leaves a remainder for vectors of 4, 8 or 16 floats
    // (3, 7 and 15).
    const int samples = 37;
    // Values past the block show that the masked last vector writes nothing beyond it.
    const std::vector<float> input = fixtures::noise(channels * samples + 5, 5u, 12.0f);
    for (const std::string& name : allNames)
    {
        SCOPED_TRACE(name);
        std::vector<float> actual = input;
        activation(name, kernels())(actual.data(), channels, samples);
        std::vector<float> expected = input;
        literal(name, expected.data(), channels, samples);
        // Runs over all 116 values, so the five past the block are checked along with the results.
        for (std::size_t k = 0; k < input.size(); ++k)
            expectCloseToFormula(name, actual[k], expected[k]);
    }
}

// Computes each sample once inside a block and once alone, and wants identical bits. A kernel
// whose partial last vector rounded differently from its full ones would fail here, even inside
// the tolerance of the formula test.
TEST_P(ActivationLibraryOnEachKernelSet, AValueGetsTheSameResultWhereverItSitsInTheBlock)
{
    const int samples = 21;
    const std::vector<float> input = fixtures::noise(2 * samples, 9u, 6.0f);
    for (const std::string& name : allNames)
    {
        SCOPED_TRACE(name);
        const ActivationFunction function = activation(name, kernels());
        std::vector<float> block = input;
        function(block.data(), 2, samples);
        for (int t = 0; t < samples; ++t)
        {
            // Signal and gate of one sample lie a channel's length apart: for t = 5 they are
            // input[5] and input[26].
            float alone[2] = {input[static_cast<std::size_t>(t)],
                              input[static_cast<std::size_t>(samples + t)]};
            function(alone, 2, 1);
            // Channel 0 is compared because a gated function puts its result there, over the
            // signal.
            EXPECT_TRUE(sameBits(alone[0], block[static_cast<std::size_t>(t)])) << t;
        }
    }
}

TEST_P(ActivationLibraryOnEachKernelSet, GatedWithTwentyChannelsRewritesOnlyTheFirstTen)
{
    const std::vector<float> input = fixtures::noise(60, 3u, 4.0f);
    // The std::string loop variable makes the later name == "gated" compare text rather than
    // pointers.
    for (const std::string name : {"gated", "softgated"})
    {
        SCOPED_TRACE(name);
        std::vector<float> data = input;
        ActivationLibrary::getActivation(name, kernels())(data.data(), 20, 3);
        // With 3 samples a channel, the gates start at channel 10, value 30. Value 4 is sample 1
        // of channel 1, and its gate, value 34, is sample 1 of channel 11.
        for (std::size_t k = 0; k < 30; ++k)
        {
            const float a = input[k];
            const float b = input[k + 30];
            // The gated form is not symmetric: tanh goes to the signal and sigmoid to the gate, so
            // a kernel that swapped the halves would fail. For softgated the order makes no
            // difference.
            const float expected = name == "gated" ? reference::sigmoid(b) * std::tanh(a)
                                                   : reference::softsign(a) * reference::softsign(b);
            expectCloseToFormula(name, data[k], expected);
        }
        for (std::size_t k = 30; k < 60; ++k)
            EXPECT_TRUE(sameBits(data[k], input[k])) << k;
    }
}

TEST_P(ActivationLibraryOnEachKernelSet, EdgeValuesGiveTheExactResults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        // A negative value must become +0.0f, while -0.0f, not being below zero, must come through
        // with its sign.
        float relu[] = {-0.5f, -0.0f, nan, 2.0f};
        ActivationLibrary::getActivation("relu", kernels())(relu, 1, 4);
        EXPECT_TRUE(sameBits(relu[0], 0.0f));
        EXPECT_TRUE(sameBits(relu[1], -0.0f));
        EXPECT_TRUE(std::isnan(relu[2]));
        EXPECT_EQ(relu[3], 2.0f);

        // At -1000 the exponential overflows and its reciprocal is exactly zero. A kernel that
        // only clamped the exponent would leave a tiny positive value and fail the bit comparison.
        float sigmoid[] = {-1000.0f, 1000.0f};
        ActivationLibrary::getActivation("sigmoid", kernels())(sigmoid, 1, 2);
        EXPECT_TRUE(sameBits(sigmoid[0], 0.0f));
        EXPECT_EQ(sigmoid[1], 1.0f);

        // Signal 0 with any gate, and any signal with a gate so negative that exp(-b) overflows.
        float gated[] = {0.0f, 3.0f, 25.0f, -1000.0f};
        // Two channels of two samples make the pairs (0, 25) and (3, -1000).
        ActivationLibrary::getActivation("gated", kernels())(gated, 2, 2);
        EXPECT_EQ(gated[0], 0.0f);
        EXPECT_EQ(gated[1], 0.0f);
    }
    // The exact functions give the literal forms' bits at the edges too: NaN of either sign stays NaN,
    // signed zeros keep their sign, the clamp's bounds and values just past them, a product that underflows.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<float> edges{nan,         -nan,       -0.0f,        0.0f,      -1.0f,   1.0f,
                                   -1.0000001f, 1.0000001f, -0.99999994f, tiny,      -tiny,   -1e-40f,
                                   largest,     -largest,   infinity,     -infinity, -100.0f, 0.01f};
    // Gated functions are left out because the edges form a single channel, which offers no signal
    // and gate pair.
    for (const std::string& name : allNames)
        if (isExact(name) && !ActivationLibrary::isGated(name))
        {
            std::vector<float> actual = edges;
            activation(name, kernels())(actual.data(), 1, static_cast<int>(edges.size()));
            std::vector<float> expected = edges;
            literal(name, expected.data(), 1, static_cast<int>(edges.size()));
            // Two NaNs count as equal whatever their sign and payload; every other result must
            // match in its bits.
            for (std::size_t k = 0; k < edges.size(); ++k)
                EXPECT_TRUE(sameBits(actual[k], expected[k]) ||
                            (std::isnan(actual[k]) && std::isnan(expected[k])))
                    << name << " of " << edges[k] << ": " << actual[k] << " vs " << expected[k];
        }
    // Expected values written out by hand, so that a mistake shared by the kernel and literal()
    // would still show.
    float hardtanh[] = {nan, -0.0f, -3.0f, 3.0f};
    kernels().hardtanh(hardtanh, 1, 4);
    EXPECT_TRUE(std::isnan(hardtanh[0]));
    EXPECT_TRUE(sameBits(hardtanh[1], -0.0f));
    EXPECT_EQ(hardtanh[2], -1.0f);
    EXPECT_EQ(hardtanh[3], 1.0f);
    float leakyRelu[] = {nan, -0.0f, -3.0f, 3.0f};
    kernels().leakyRelu(leakyRelu, 1, 4);
    EXPECT_TRUE(std::isnan(leakyRelu[0]));
    EXPECT_TRUE(sameBits(leakyRelu[1], -0.0f));
    // The float product is expected, as the literal form computes it; the constant -0.03f could
    // round to a neighbouring float.
    EXPECT_EQ(leakyRelu[2], 0.01f * -3.0f);
    EXPECT_EQ(leakyRelu[3], 3.0f);
}

TEST_P(ActivationLibraryOnEachKernelSet, TanhKeepsSignedZerosTinyValuesAndNaNAndSaturatesAtOne)
{
    // Where the literal form's value is exact in floats: the kernels' tanh is a rational form on some sets.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // For tiny inputs the cubic term is far below a float's precision, so tanh returns its
    // argument. At 9.5 the distance from 1 is about 1.1e-8, less than half the spacing of floats
    // just below 1, so the result rounds to exactly 1.
    float values[] = {-0.0f, 0.0f, tiny, -1e-20f, nan, infinity, -infinity, 9.5f, -30.0f, 1e30f};
    const float expected[] = {-0.0f, 0.0f, tiny, -1e-20f, nan, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    kernels().tanh(values, 1, 10);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_TRUE(sameBits(values[k], expected[k]) || (std::isnan(values[k]) && std::isnan(expected[k])))
            << k << ": " << values[k];
}

TEST_P(ActivationLibraryOnEachKernelSet, TheGatesWrittenToAnotherBlockAreTheInPlaceValuesAndReadOnly)
{
    // 20 channels of 45 samples (gate pairs 450 values apart), written beside the input; lengths that end
    // inside a vector show that nothing past the written channels changes.
    const std::vector<float> input = fixtures::noise(20 * 45, 6u, 8.0f);
    for (const std::string name : {"gated", "softgated"})
        for (const std::size_t samples : {std::size_t{45}, std::size_t{3}, std::size_t{1}})
        {
            SCOPED_TRACE(name + " " + std::to_string(samples));
            // Shorter lengths reuse the front of the noise as a smaller block: 3 samples take the
            // first 60 values, with the gates 30 apart.
            std::vector<float> inPlace(input.begin(),
                                       input.begin() + static_cast<std::ptrdiff_t>(20 * samples));
            ActivationLibrary::getActivation(name, kernels())(inPlace.data(), 20, samples);
            std::vector<float> data(inPlace.size());
            std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(data.size()), data.begin());
            const std::vector<float> before = data;
            // Both gates yield magnitudes of at most 1, so 7.0f can only be an untouched value.
            // The five extra places catch a write past the ten output channels.
            std::vector<float> out(10 * samples + 5, 7.0f);
            ActivationLibrary::getGate(name, kernels())(data.data(), out.data(), 20, samples);
            EXPECT_EQ(data, before);
            // Bits are compared even for gated: both routes must round alike, though the formula
            // test allows either a tolerance.
            EXPECT_EQ(std::memcmp(out.data(), inPlace.data(), 10 * samples * sizeof(float)), 0);
            for (std::size_t k = 10 * samples; k < out.size(); ++k)
                EXPECT_EQ(out[k], 7.0f) << k;
        }
    // A name without a gate gets a null pointer here, not an exception, so callers have to test
    // the result before calling it.
    for (const std::string& name : allNames)
        EXPECT_EQ(ActivationLibrary::getGate(name, kernels()) == nullptr, !ActivationLibrary::isGated(name))
            << name;
}

// Supplies the kernel sets as parameters; without it the TEST_P bodies above would have nothing to
// run on.
INSTANTIATE_TEST_SUITE_P(KernelSets, ActivationLibraryOnEachKernelSet, kernelsets::all(), kernelsets::name);

TEST(ActivationLibrary, EmptyBlocksAndAGatedSingleChannelChangeNothing)
{
    for (const std::string& name : allNames)
    {
        std::vector<float> data(8, 0.75f);
        // A plain TEST has no parameter to name a set, so the native one is used.
        const ActivationFunction function = activation(name, KernelSet::native());
        function(data.data(), 0, 8);
        function(data.data(), 8, 0);
        if (ActivationLibrary::isGated(name))
            function(data.data(), 1, 8);
        for (const float value : data)
            EXPECT_EQ(value, 0.75f) << name;
    }
}

TEST(ActivationLibrary, NamesMatchExactly)
{
    // Near misses in case, length and trailing whitespace: a lookup that trimmed, folded case or
    // matched prefixes would accept one of them.
    for (const std::string name : {"Tanh", "tanh ", "gate", "", "Gated", "linear\n"})
    {
        EXPECT_FALSE(ActivationLibrary::isGated(name)) << name;
        try
        {
            ActivationLibrary::getActivation(name);
            // Reached only when the lookup did not throw; it records the failure and lets the
            // remaining names run.
            ADD_FAILURE() << "no error for \"" << name << "\"";
        }
        catch (const std::invalid_argument& error)
        {
            // The message is compared to the letter, so rewording it in the library breaks this
            // test.
            EXPECT_STREQ(error.what(), "Received unkown activation name.");
        }
    }
    EXPECT_TRUE(ActivationLibrary::isGated("gated"));
    EXPECT_TRUE(ActivationLibrary::isGated("softgated"));
    EXPECT_FALSE(ActivationLibrary::isGated("tanh"));
}
} // namespace
