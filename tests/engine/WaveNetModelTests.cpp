/*
 * Tests a WaveNet engine from two sides: against a literal reference, within a tolerance relative
 * to the peak, and against itself, bit for bit, where block lengths, preparation or layer naming
 * must not matter. Models and signals come from seeded generators, so two networks can be given
 * the same weights and samples. A network usually starts as a one-layer linear one, takes its real
 * shape and weights from a load, and is then driven in separate or shared buffers. It carries past
 * samples from one call to the next, so a comparison holds only if both networks have seen the
 * same stream since loading.
 */
#include "ModelFixtures.h"
#include "WaveNetModel.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace
{
using fixtures::Channels;

// Scales the tolerances and guards against comparing silence with silence. An empty signal gives
// 0.
float peak(const Channels& channels)
{
    float largest = 0.0f;
    for (const auto& channel : channels)
        for (const float value : channel)
            largest = std::max(largest, std::fabs(value));
    return largest;
}

// The loops follow the sizes of a alone, so b must have at least as many channels and samples.
float largestDifference(const Channels& a, const Channels& b)
{
    float largest = 0.0f;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t n = 0; n < a[c].size(); ++n)
            largest = std::max(largest, std::fabs(a[c][n] - b[c][n]));
    return largest;
}

// Each channel gets its own seed (7 and 8 for noise, 11 and 12 for guitar), so with two inputs a
// network that swaps or merges channels gives a different output. A kind other than "noise" yields
// the guitar.
Channels signal(const std::string& kind, int channels, std::size_t length)
{
    Channels inputs;
    for (int c = 0; c < channels; ++c)
        inputs.push_back(kind == "noise" ? fixtures::noise(length, 7u + static_cast<unsigned>(c))
                                         : fixtures::pluckedGuitar(length, 11u + static_cast<unsigned>(c)));
    return inputs;
}

// The label names the case in test output and is also part of the cache key in literalOutput, so
// two cases must not share one.
struct ShapeCase
{
    const char* label;
    fixtures::Shape shape;
};

// GoogleTest finds this overload through the namespace of ShapeCase; without it, a failing case
// would be printed as raw bytes.
void PrintTo(const ShapeCase& shapeCase, std::ostream* out)
{
    *out << shapeCase.label;
}

using WaveNetModelShapes = kernelsets::OnEachKernelSetWith<ShapeCase>;

/** The literal form's output for a case and signal, computed once per process: the kernel sets share it
    when one process runs their tests. */
const Channels& literalOutput(const ShapeCase& shapeCase, const std::string& kind, const Channels& inputs)
{
    static std::map<std::string, Channels> outputs;
    // The key leaves out the samples and the seed of the weights. That suffices while callers
    // derive the inputs from kind and the case's shape at one fixed length; a caller with another
    // length would get the earlier result back.
    const std::string key = std::string(shapeCase.label) + " " + kind;
    if (outputs.count(key) == 0)
    {
        // The seed must equal the one the test uses for the engine's model, or the two would run
        // different weights.
        reference::WaveNet oracle = fixtures::makeReference(fixtures::randomModel(shapeCase.shape, 1234u));
        outputs[key] = fixtures::runInBlocks(oracle, inputs, shapeCase.shape.outputs, {512});
    }
    // References to map elements stay valid when later cases are inserted, so the caller may hold
    // on to this one.
    return outputs[key];
}

// The allowed error grows with the signal: an expected peak of 2.0 permits a difference of 2e-5 in
// a sample. Ten seconds leave time for an error that builds up in the carried history to show.
TEST_P(WaveNetModelShapes, AgreesWithTheLiteralFormOverTenSeconds)
{
    const fixtures::Shape& shape = testCase().shape;
    const fixtures::Model model = fixtures::randomModel(shape, 1234u);
    const std::size_t length = 10 * fixtures::sampleRate;
    for (const std::string kind : {"noise", "guitar"})
    {
        SCOPED_TRACE(kind);
        const Channels inputs = signal(kind, shape.inputs, length);
        const Channels& expected = literalOutput(testCase(), kind, inputs);
        const float expectedPeak = peak(expected);
        // Bounds on the reference itself: a nearly silent output would make the comparison say
        // little, and a huge one would make the relative tolerance too generous. ASSERT ends the
        // test here, as nothing after it would mean much.
        ASSERT_GT(expectedPeak, 0.05f);
        ASSERT_LT(expectedPeak, 20.0f);
        WaveNetModel network("linear", {1}, kernels());
        network.prepare(512);
        fixtures::load(network, model);
        const Channels actual = fixtures::runInBlocks(network, inputs, shape.outputs, {512});
        EXPECT_LE(largestDifference(actual, expected), 1e-5f * expectedPeak);
    }
}

// Combine runs each shape on each kernel set. The shapes vary activation, filter width and
// dilation, with corners such as one tap, repeated dilations, a dilation of 0, where all taps of a
// layer read the same sample, and two channels each way. The lambda joins label and kernel name,
// as in "Sigmoid_" plus the kernel's name, because test names must be unique within a suite.
INSTANTIATE_TEST_SUITE_P(
    Table, WaveNetModelShapes,
    testing::Combine(kernelsets::all(),
                     testing::Values(ShapeCase{"BuiltIn", fixtures::builtInShape()},
                                     ShapeCase{"Softgated", {1, 1, 8, 3, "softgated", {1, 2, 4, 8, 16, 32}}},
                                     ShapeCase{"TanhWidth2", {1, 1, 6, 2, "tanh", {1, 3, 9, 27, 81}}},
                                     ShapeCase{"ReluWidth4", {1, 1, 5, 4, "relu", {2, 5, 11, 300}}},
                                     ShapeCase{"Sigmoid", {1, 1, 4, 3, "sigmoid", {1, 2, 4}}},
                                     ShapeCase{"SoftsignWidth1", {1, 1, 7, 1, "softsign", {1, 1, 1}}},
                                     ShapeCase{"LinearRepeatedDilation", {1, 1, 3, 2, "linear", {4, 4, 4}}},
                                     ShapeCase{"GatedDilationZero", {1, 1, 6, 3, "gated", {0, 1, 0, 2}}},
                                     ShapeCase{"TwoInputsTwoOutputs", {2, 2, 4, 3, "gated", {1, 2, 4, 8}}})),
    [](const testing::TestParamInfo<std::tuple<const KernelSet*, ShapeCase>>& tableCase)
    { return std::string(std::get<1>(tableCase.param).label) + "_" + std::get<0>(tableCase.param)->name; });

// Compares bytes, which is stricter than ==: +0 and -0 count as different, and two NaNs with the
// same bits count as equal.
bool sameBits(const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

// The sign needs its own check because -0.0f == 0.0f is true. A NaN fails the first condition,
// since it is unequal to everything.
bool allPositiveZero(const Channels& channels)
{
    for (const auto& channel : channels)
        for (const float value : channel)
            if (value != 0.0f || std::signbit(value))
                return false;
    return true;
}

// Lengths run from 1 to longest, both included. Zero is left out because a block of no samples
// would not move runInPlace forward.
std::vector<int> randomLengths(int count, int longest, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, longest);
    std::vector<int> lengths(static_cast<std::size_t>(count));
    for (int& value : lengths)
        value = length(random);
    return lengths;
}

/** Processes in place, as the processor does, in blocks of the given lengths. */
Channels runInPlace(WaveNetModel& network, Channels buffer, const std::vector<int>& blocks)
{
    // The buffer is taken by value, so the caller's input survives and can be used for a second
    // network. It needs at least one channel, and blocks at least one entry, as the index is taken
    // modulo its size.
    std::vector<float*> channels(buffer.size());
    std::size_t next = 0;
    for (std::size_t start = 0; start < buffer[0].size();)
    {
        // The lengths repeat in a cycle and the last block is cut to what remains: 1000 samples
        // with lengths {128, 1000} are processed as 128 and then 872.
        const auto n =
            std::min(static_cast<std::size_t>(blocks[next++ % blocks.size()]), buffer[0].size() - start);
        for (std::size_t c = 0; c < buffer.size(); ++c)
            channels[c] = buffer[c].data() + start;
        // Input and output are the same pointers, so the network must have read a sample before it
        // overwrites it.
        network.process(channels.data(), channels.data(), static_cast<int>(n));
        start += n;
    }
    return buffer;
}

class WaveNetModelOnEachKernelSet : public kernelsets::OnEachKernelSet
{
  protected:
    /** The built-in shape with random weights, prepared for blockSize. */
    WaveNetModel builtIn(int blockSize, unsigned seed = 1234u) const
    {
        // The shape given here is only a start; the load below replaces it. A blockSize of 0 skips
        // prepare, which leaves the network to cope with its first block unprepared.
        WaveNetModel network("linear", {1}, kernels());
        if (blockSize > 0)
            network.prepare(blockSize);
        fixtures::load(network, fixtures::randomModel(fixtures::builtInShape(), seed));
        return network;
    }
};

// Covers three ways to cut one stream: a single block of 12000, steady blocks of 64, and random
// blocks of up to 3000 on a network prepared for only 512. The last also runs in place, so
// separate and shared buffers must agree too.
TEST_P(WaveNetModelOnEachKernelSet, HowTheStreamIsCutIntoBlocksChangesNoOutputBit)
{
    const Channels input{fixtures::noise(12000, 21u)};
    WaveNetModel whole = builtIn(0); // never prepared: it prepares itself for its first block
    const Channels expected = fixtures::runInBlocks(whole, input, 1, {12000});

    WaveNetModel sixtyFour = builtIn(64);
    EXPECT_TRUE(sameBits(fixtures::runInBlocks(sixtyFour, input, 1, {64}), expected));

    WaveNetModel varying = builtIn(512);
    EXPECT_TRUE(sameBits(runInPlace(varying, input, randomLengths(40, 3000, 5u)), expected));
}

// Preparing may resize working memory but must keep the past samples that the next block depends
// on.
TEST_P(WaveNetModelOnEachKernelSet, PrepareBetweenBlocksChangesNothing)
{
    const Channels input{fixtures::pluckedGuitar(12000, 3u)};
    WaveNetModel steady = builtIn(256);
    const Channels expected = fixtures::runInBlocks(steady, input, 1, {256});

    WaveNetModel reprepared = builtIn(256);
    Channels actual{std::vector<float>(input[0].size())};
    const std::vector<int> lengths = randomLengths(60, 700, 8u);
    const std::vector<int> sizes = randomLengths(60, 4096, 9u);
    std::size_t start = 0;
    // Each block is followed by a prepare for an unrelated size, often smaller or larger than the
    // next block, so both shrinking and growing happen in the middle of the stream.
    for (std::size_t b = 0; start < input[0].size(); ++b)
    {
        const auto n =
            std::min(static_cast<std::size_t>(lengths[b % lengths.size()]), input[0].size() - start);
        const float* in[] = {input[0].data() + start};
        float* out[] = {actual[0].data() + start};
        reprepared.process(in, out, static_cast<int>(n));
        reprepared.prepare(sizes[b % sizes.size()]);
        start += n;
    }
    EXPECT_TRUE(sameBits(actual, expected));
}

// Pins how far back the built-in shape looks: output n may depend on inputs n - 2046 to n, so
// input 0 last matters at output 2046.
TEST_P(WaveNetModelOnEachKernelSet, InputSampleZeroReachesNoOutputFromSample2047On)
{
    Channels input{fixtures::noise(5000, 4u)};
    WaveNetModel original = builtIn(128);
    const Channels expected = runInPlace(original, input, randomLengths(20, 600, 1u));
    input[0][0] += 0.5f;
    WaveNetModel changed = builtIn(128);
    // The two runs use different block cuts on purpose. As cuts change no bit, any difference must
    // come from the altered sample.
    const Channels actual = runInPlace(changed, input, randomLengths(20, 600, 2u));

    // The change reaches far (the last layer's oldest tap alone spans 1024 samples), but not past 2046.
    EXPECT_NE(actual[0][0], expected[0][0]);
    // Covers outputs 1024 to 2046, 1023 samples of which at least one must differ. It shows that
    // the long reach is really used, so the equality below is not met by a network that merely
    // forgets too early.
    EXPECT_NE(std::memcmp(actual[0].data() + 1024, expected[0].data() + 1024, (2047 - 1024) * sizeof(float)),
              0);
    EXPECT_EQ(std::memcmp(actual[0].data() + 2047, expected[0].data() + 2047, (5000 - 2047) * sizeof(float)),
              0);
}

// A network without loaded weights must give exact zeros for loud input too, not just small
// values.
TEST_P(WaveNetModelOnEachKernelSet, FreshAndFreshlyConfiguredNetworksOutputExactlyPositiveZero)
{
    const Channels input{fixtures::noise(3000, 6u, 2.0f)};
    WaveNetModel network("linear", {1}, kernels());
    EXPECT_TRUE(allPositiveZero(runInPlace(network, input, {500})));

    network = builtIn(256);
    const fixtures::Shape shape = fixtures::builtInShape();
    // Setting the shape again must drop the weights that builtIn loaded. The shape is the same as
    // before, so a shortcut that keeps everything when nothing changed would fail here.
    network.setParams(shape.inputs, shape.outputs, shape.residual, shape.width, shape.activation,
                      shape.dilations, 0.0f);
    EXPECT_TRUE(allPositiveZero(runInPlace(network, input, {100, 900})));
}

// Differs from a refused shape: here the shape itself is acceptable and only the activation name
// is not, so the old network is gone afterwards and the new level has been taken over.
TEST_P(WaveNetModelOnEachKernelSet, AnUnknownActivationThrowsAndSilencesTheNetworkUntilTheNextGoodShape)
{
    const Channels input{fixtures::noise(2000, 7u)};
    WaveNetModel network = builtIn(256);
    runInPlace(network, input, {256});
    try
    {
        // Names are case-sensitive: "Gated" is unknown although "gated" exists.
        network.setParams(1, 1, 10, 3, "Gated", {1, 2, 4}, 10.0f);
        ADD_FAILURE() << "no error";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "Received unkown activation name.");
    }
    // The level is stored even though the call threw.
    EXPECT_EQ(network.levelAdjust, 10.0f);
    network.setVariable({1.0f, 2.0f}, 1, "b_conv"); // a layer that was not built
    EXPECT_TRUE(allPositiveZero(runInPlace(network, input, {300})));

    // A good load must bring the network back completely. It is compared with one that never
    // failed, so leftovers of the earlier samples or of the failed shape would show as different
    // bits.
    const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 77u);
    fixtures::load(network, model);
    WaveNetModel fresh("linear", {1}, kernels());
    fresh.prepare(256);
    fixtures::load(fresh, model);
    EXPECT_TRUE(sameBits(runInPlace(network, input, {256}), runInPlace(fresh, input, {256})));

    // Without layers there is no activation to look up, so even an unknown name passes.
    EXPECT_NO_THROW(network.setParams(0, 0, 0, 0, "no such name", {}, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(KernelSets, WaveNetModelOnEachKernelSet, kernelsets::all(), kernelsets::name);

// With no channels the network must not write at all: the samples keep their bits and the level of
// 0.5 is not applied. The second block, 872 samples, is longer than the 128 prepared for.
TEST(WaveNetModel, TheEmptyDescriptionLeavesTheCallersBufferUntouched)
{
    WaveNetModel network("linear", {1});
    network.prepare(128);
    network.setParams(0, 0, 0, 0, "", {}, 0.5f);
    EXPECT_EQ(network.getInputChannels(), 0);
    EXPECT_EQ(network.getOutputChannels(), 0);
    const Channels input{fixtures::noise(1000, 2u)};
    EXPECT_TRUE(sameBits(runInPlace(network, input, {128, 1000}), input));
}

// One way to address the layers: an index for the input layer, one for the output layer, and the
// names given to the convolution and bias of the layers between them.
struct Routing
{
    int inputLayer;
    int outputLayer;
    const char* convName;
    const char* biasName;
};

void PrintTo(const Routing& routing, std::ostream* out)
{
    *out << routing.inputLayer << ", " << routing.outputLayer << ", " << routing.convName << ", "
         << routing.biasName;
}

class WaveNetModelRouting : public testing::TestWithParam<Routing>
{
};

TEST_P(WaveNetModelRouting, EveryIndexAndNameOfALayerReachesIt)
{
    const Routing& routing = GetParam();
    const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 99u);
    fixtures::Model rerouted = model;
    // Each variable takes one branch. Those of the input and output layers get a new index but
    // keep their names; those of layers 0 to 9 keep their index and may get a new name.
    for (fixtures::Variable& variable : rerouted.variables)
    {
        if (variable.layer < 0)
            variable.layer = routing.inputLayer;
        else if (variable.layer >= 10)
            variable.layer = routing.outputLayer;
        else if (variable.name == "W_conv")
            variable.name = routing.convName;
        else if (variable.name == "b_conv")
            variable.name = routing.biasName;
    }
    // Names no layer understands, and the input layer's output convolution, which never runs.
    rerouted.variables.push_back({-1, "W_out", std::vector<float>(100, 3.0f)});
    // The extra values are 3.0 so that they would clearly alter the output if a layer stored them.
    // "w_conv" and "B_out" differ from known names only in case.
    rerouted.variables.push_back({0, "w_conv", std::vector<float>(600, 3.0f)});
    rerouted.variables.push_back({3, "B_out", std::vector<float>(10, 3.0f)});
    rerouted.variables.push_back({10, "bias", std::vector<float>(1, 3.0f)});

    const Channels input{fixtures::noise(4000, 12u)};
    WaveNetModel canonical("linear", {1});
    fixtures::load(canonical, model);
    WaveNetModel network("linear", {1});
    fixtures::load(network, rerouted);
    const Channels expected = fixtures::runInBlocks(canonical, input, 1, {256});
    // Without this, two silent networks would pass the comparison below.
    EXPECT_GT(peak(expected), 0.01f);
    EXPECT_TRUE(sameBits(fixtures::runInBlocks(network, input, 1, {256}), expected));
}

// The first case keeps the names, the second changes both, and the last two mix old and new. Any
// negative index should mean the input layer and any index from 10 up the output layer, for which
// -7 and 99 stand.
INSTANTIATE_TEST_SUITE_P(Indices, WaveNetModelRouting,
                         testing::Values(Routing{-1, 10, "W_conv", "b_conv"}, Routing{-7, 99, "W", "b"},
                                         Routing{-1, 99, "W", "b_conv"}, Routing{-7, 10, "W_conv", "b"}));

TEST(WaveNetModel, TheLiteralFormAgreesWithEveryLayerIndexTheRoutingTestUses)
{
    // The routing test compares the engine with itself; this pins the canonical indices to the oracle.
    const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 99u);
    reference::WaveNet oracle = fixtures::makeReference(model);
    WaveNetModel network("linear", {1});
    fixtures::load(network, model);
    const Channels input{fixtures::noise(4000, 12u)};
    const Channels expected = fixtures::runInBlocks(oracle, input, 1, {256});
    EXPECT_LE(largestDifference(fixtures::runInBlocks(network, input, 1, {256}), expected),
              1e-5f * peak(expected));
}

// The message is a fragment that must occur in the error text, so the wording around it may change
// without breaking the test.
struct Refusal
{
    const char* label;
    fixtures::Shape shape;
    const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.label;
}

class WaveNetModelRefusals : public testing::TestWithParam<Refusal>
{
};

// checkShape and setParams must refuse the same shapes with the same information, and setParams
// must do so before it changes anything.
TEST_P(WaveNetModelRefusals, ARefusedShapeNamesItsValueAndLeavesTheRunningNetworkAsItWas)
{
    const fixtures::Shape& bad = GetParam().shape;
    try
    {
        WaveNetModel::checkShape(bad.inputs, bad.outputs, bad.residual, bad.width, bad.activation,
                                 bad.dilations);
        ADD_FAILURE() << "checkShape accepted it";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }

    const fixtures::Model model = fixtures::randomModel(fixtures::builtInShape(), 5u);
    WaveNetModel untouched("linear", {1});
    WaveNetModel network("linear", {1});
    // Both networks get the same preparation, weights and first 1000 samples, so they differ only
    // in the refused call that follows.
    for (WaveNetModel* each : {&untouched, &network})
    {
        each->prepare(256);
        fixtures::load(*each, model, 2.0f);
    }
    const Channels input{fixtures::noise(3000, 1u)};
    const Channels first{std::vector<float>(input[0].begin(), input[0].begin() + 1000)};
    const Channels second{std::vector<float>(input[0].begin() + 1000, input[0].end())};
    runInPlace(untouched, first, {256});
    runInPlace(network, first, {256});

    try
    {
        network.setParams(bad.inputs, bad.outputs, bad.residual, bad.width, bad.activation, bad.dilations,
                          7.0f);
        ADD_FAILURE() << "setParams accepted it";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
    EXPECT_EQ(network.levelAdjust, 2.0f);
    EXPECT_EQ(network.getInputChannels(), 1);
    // The second part continues the stream, so its first outputs depend on samples from the first
    // part. A refusal that cleared the history or touched the weights or level would change bits
    // here.
    EXPECT_TRUE(sameBits(runInPlace(network, second, {256}), runInPlace(untouched, second, {256})));
}

// Limits follow from the shape. Gating doubles the residual channels, so 10 allow 20 inputs, while
// tanh with 2 allows 2. Outputs are limited by residual channels times layers: 10 times 2
// dilations is 20, and no layers give 0. The last two cases reach 2^31, one past the largest int:
// 2^30 doubled by gating, and 2^29 times 4 layers.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WaveNetModelRefusals,
    testing::Values(
        Refusal{"NegativeInputs", {-1, 1, 10, 3, "gated", {1, 2}}, "inputChannels is -1"},
        Refusal{"NegativeOutputs", {1, -2, 10, 3, "gated", {1, 2}}, "outputChannels is -2"},
        Refusal{"NegativeResidual", {1, 1, -3, 3, "gated", {1, 2}}, "residualChannels is -3"},
        Refusal{"NoTaps", {1, 1, 10, 0, "gated", {1, 2}}, "filterWidth is 0"},
        Refusal{"NegativeDilation", {1, 1, 10, 3, "gated", {1, -4, 2}}, "is -4"},
        Refusal{"InputsBeyondTheGatedConvolution",
                {21, 1, 10, 3, "gated", {1}},
                "inputChannels is 21, more than the 20 channels of the residual convolution"},
        Refusal{"InputsBeyondTheConvolution",
                {3, 1, 2, 3, "tanh", {1}},
                "inputChannels is 3, more than the 2 channels of the residual convolution"},
        Refusal{"OutputsBeyondTheSkipChannels",
                {1, 21, 10, 3, "gated", {1, 2}},
                "outputChannels is 21, more than the 20"},
        Refusal{"OutputsWithoutLayers", {0, 1, 0, 0, "", {}}, "outputChannels is 1, more than the 0"},
        Refusal{"GatedChannelsBeyondTheIntRange", {1, 1, 1 << 30, 3, "gated", {1}}, "too many to count"},
        Refusal{
            "SkipChannelsBeyondTheIntRange", {1, 1, 1 << 29, 3, "tanh", {1, 2, 4, 8}}, "too many to count"}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.label); });

TEST(WaveNetModel, CheckShapeAcceptsTheBuiltInAndTheEmptyShapes)
{
    const fixtures::Shape builtIn = fixtures::builtInShape();
    EXPECT_NO_THROW(WaveNetModel::checkShape(builtIn.inputs, builtIn.outputs, builtIn.residual, builtIn.width,
                                             builtIn.activation, builtIn.dilations));
    EXPECT_NO_THROW(WaveNetModel::checkShape(0, 0, 0, 0, "", {}));
    // checkShape judges numbers only; an unknown activation is reported later, by setParams. A
    // dilation of 0 is allowed, unlike a negative one.
    EXPECT_NO_THROW(
        WaveNetModel::checkShape(2, 2, 16, 4, "unknown names are not looked up", {0, 1, 2, 4, 8}));
}
} // namespace
