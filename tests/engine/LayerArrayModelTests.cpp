/*
 * Checks LayerArrayModel against a plain double-precision reference and against itself. The table
 * tests compute the reference output for a shape, run the same weights and input through the model
 * on a given kernel set, and bound the difference relative to the peak. The self-comparison tests
 * build networks from the same seed, treat one differently (block lengths, a move, folded gains, a
 * refused configuration) and compare the outputs, by bits wherever the arithmetic should not
 * change. Both kinds rest on fixed seeds and on history that the model carries between process
 * calls, so compared networks must have seen the same samples.
 */
#include "LayerArrayFixtures.h"
#include "LayerArrayModel.h"
#include "ModelFixtures.h"
#include "ReferenceLayerArrays.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace
{
using Arrays = std::vector<LayerArrayConfig>;

/** Runs a whole signal through the network, cycling through the given block lengths, in place. */
std::vector<float> runInBlocks(LayerArrayModel& network, std::vector<float> buffer,
                               const std::vector<int>& blocks)
{
    // The caller's network keeps its state afterwards, so a second call goes on with the stream.
    // The block list must not be empty, since its size is a divisor, and needs a positive length
    // for the loop to advance.
    std::size_t next = 0;
    for (std::size_t start = 0; start < buffer.size();)
    {
        // The last block is cut to what remains. With 12000 samples and {1, 7, 64, 500, 3000,
        // 129}, three rounds of 3701 cover 11103, then 1, 7, 64 and 500 leave 325, which the 3000
        // is cut to.
        const auto n =
            std::min(static_cast<std::size_t>(blocks[next++ % blocks.size()]), buffer.size() - start);
        network.process(buffer.data() + start, buffer.data() + start, static_cast<int>(n));
        start += n;
    }
    return buffer;
}

// Compares representations, not values: 0.0f and -0.0f count as different, so a test passes only
// if the arithmetic took the same rounding.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Gives 0 for an empty signal. The tolerances are scaled by this value, which makes them relative
// to loudness.
double peak(const std::vector<double>& signal)
{
    double largest = 0.0;
    for (const double value : signal)
        largest = std::max(largest, std::fabs(value));
    return largest;
}

// Subtracts in double, so that the comparison adds no float rounding of its own. The loop follows
// the length of actual, and expected must be at least as long.
double largestDifference(const std::vector<float>& actual, const std::vector<double>& expected)
{
    double largest = 0.0;
    for (std::size_t n = 0; n < actual.size(); ++n)
        largest = std::max(largest, std::fabs(actual[n] - expected[n]));
    return largest;
}

/** Two arrays as the format's trainer makes them, small: the second takes the first's channels as its
    input and its head output into its head sum. */
Arrays twoArrays(int kernelSize, const std::string& activation, bool gated, bool headBias)
{
    // The chain holds because the first array's 5 channels equal the second's input size and its
    // head size of 3 equals the second's channels. The dilations sum to 40 and 141, which sets the
    // receptive field. The head bias is flipped between the arrays so that one shape covers a head
    // with a bias and one without.
    return {{1, 1, 3, 5, kernelSize, {1, 3, 9, 27}, activation, gated, headBias},
            {5, 1, 1, 3, kernelSize, {5, 1, 135}, activation, gated, !headBias}};
}

// A row of the comparison table. The label is also part of the test's name and the key under which
// the reference output is cached, so two rows must not share one.
struct ShapeCase
{
    const char* label;
    Arrays arrays;
    // Larger weights drive Hardtanh past its bounds for a fifth of its values (ungated).
    float gain = 1.0f;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ShapeCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const ShapeCase& shapeCase, std::ostream* out)
{
    *out << shapeCase.label;
}

using LayerArrayModelShapes = kernelsets::OnEachKernelSetWith<ShapeCase>;

/** The literal form's output for a case, computed once per process: the kernel sets share it. */
const std::vector<double>& literalOutput(const ShapeCase& shapeCase, const std::vector<float>& weights,
                                         const std::vector<float>& input)
{
    // Keyed by label alone, which is valid because the caller derives weights and input from the
    // case and fixed seeds. A seed that varied by kernel set would get a stale result. The
    // returned reference stays good as the cache grows, since inserting into a std::map does not
    // move its elements.
    static std::map<std::string, std::vector<double>> outputs;
    auto known = outputs.find(shapeCase.label);
    if (known == outputs.end())
        known =
            outputs.emplace(shapeCase.label, reference::layerArrayNetwork(shapeCase.arrays, weights, input))
                .first;
    return known->second;
}

// Float against double over a second of guitar: the largest difference was 1.4e-6 of the peak, for the
// trainer's standard size on the AVX2 set (which computes tanh through the sigmoid), and below 1e-6 in
// every other case; the bound leaves room for other compilers' rounding.
constexpr double tolerance = 5e-6;

TEST_P(LayerArrayModelShapes, AgreesWithTheLiteralFormOverASecondOfGuitar)
{
    const Arrays& arrays = testCase().arrays;
    // The seeds are constants so that the cached reference output belongs to the same weights and
    // input on whichever kernel set runs first.
    const std::vector<float> weights = fixtures::randomWeights(arrays, 1234u, 4.0f, testCase().gain);
    const std::vector<float> input = fixtures::pluckedGuitar(fixtures::sampleRate, 5u);
    const std::vector<double>& expected = literalOutput(testCase(), weights, input);
    const double expectedPeak = peak(expected);
    // The bound below is relative, so it says little about a signal that has died away or blown
    // up. At the two limits it allows differences of 2.5e-7 and 1e-4.
    ASSERT_GT(expectedPeak, 0.05);
    ASSERT_LT(expectedPeak, 20.0);

    LayerArrayModel network(kernels());
    network.prepare(512);
    network.setParams(arrays, weights);
    // 48000 samples make 93 blocks of 512 and a last one of 384, so a partial block is covered
    // too.
    EXPECT_LE(largestDifference(runInBlocks(network, input, {512}), expected), tolerance * expectedPeak);
}

// Combine puts the kernel set first and the case second in the tuple, which is why the name
// generator reads the label from element 1 and the set's name from element 0. In the last row a
// dilation of 0 makes both taps of that layer read the current sample, and the head sizes 4 and 3
// match the channels of the arrays that follow.
INSTANTIATE_TEST_SUITE_P(
    Table, LayerArrayModelShapes,
    testing::Combine(
        kernelsets::all(),
        testing::Values(ShapeCase{"Tanh", twoArrays(3, "Tanh", false, false)},
                        ShapeCase{"TanhGated", twoArrays(3, "Tanh", true, true)},
                        ShapeCase{"ReluKernel1", twoArrays(1, "ReLU", false, true)},
                        ShapeCase{"ReluGatedKernel2", twoArrays(2, "ReLU", true, false)},
                        ShapeCase{"HardtanhKernel2", twoArrays(2, "Hardtanh", false, true), 2.0f},
                        ShapeCase{"HardtanhGatedKernel4", twoArrays(4, "Hardtanh", true, false), 2.0f},
                        ShapeCase{"LeakyReluKernel3", twoArrays(3, "LeakyReLU", false, false)},
                        ShapeCase{"LeakyReluGatedKernel1", twoArrays(1, "LeakyReLU", true, true)},
                        ShapeCase{"SigmoidKernel4", twoArrays(4, "Sigmoid", false, false)},
                        ShapeCase{"SigmoidGatedKernel1", twoArrays(1, "Sigmoid", true, true)},
                        ShapeCase{"TrainerStandard", fixtures::trainerSize("standard")},
                        ShapeCase{"TrainerNano", fixtures::trainerSize("nano")},
                        ShapeCase{"OneArray", {{1, 1, 1, 6, 3, {1, 2, 4, 8}, "Tanh", false, true}}},
                        ShapeCase{"ThreeArraysDilationZero",
                                  {{1, 1, 4, 2, 2, {0, 7}, "Tanh", false, false},
                                   {2, 1, 3, 4, 3, {3, 0, 1}, "ReLU", true, true},
                                   {4, 1, 1, 3, 2, {11}, "Sigmoid", false, true}}})),
    [](const testing::TestParamInfo<std::tuple<const KernelSet*, ShapeCase>>& tableCase)
    { return std::string(std::get<1>(tableCase.param).label) + "_" + std::get<0>(tableCase.param)->name; });

// Shared base of the self-comparison tests. Networks made with the same seed get the same weights,
// so a difference between two of them comes from how they were prepared or run.
class LayerArrayModelOnEachKernelSet : public kernelsets::OnEachKernelSet
{
  protected:
    /** A small two-array shape whose longest dilation spans more than a run, with random weights. */
    LayerArrayModel network(int blockSize, unsigned seed = 77u) const
    {
        // A block size of 0 skips prepare, which lets a test cover a network that goes straight to
        // setParams. Otherwise prepare comes first.
        LayerArrayModel model(kernels());
        if (blockSize > 0)
            model.prepare(blockSize);
        model.setParams(shape(), fixtures::randomWeights(shape(), seed));
        return model;
    }

    static Arrays shape() { return twoArrays(3, "Tanh", false, true); }
};

TEST_P(LayerArrayModelOnEachKernelSet, HowTheStreamIsCutIntoBlocksChangesNoOutputBit)
{
    const std::vector<float> input = fixtures::pluckedGuitar(12000, 3u);
    // The expected output comes from a single call of 12000 samples on the unprepared network, so
    // the runs below also check that prepare has no influence on the result.
    LayerArrayModel whole = network(0); // never prepared
    const std::vector<float> expected = runInBlocks(whole, input, {12000});
    for (const int block : {1, 7, 64, 500})
    {
        LayerArrayModel cut = network(block);
        EXPECT_TRUE(sameBits(runInBlocks(cut, input, {block}), expected)) << "blocks of " << block;
    }
    // Prepared for 64 but given blocks of 500, 3000 and 129 as well: a block longer than the
    // prepared size must still give the same bits.
    LayerArrayModel varying = network(64);
    EXPECT_TRUE(sameBits(runInBlocks(varying, input, {1, 7, 64, 500, 3000, 129}), expected));

    // Input and output apart, as the processor's settling run may call it.
    LayerArrayModel apart = network(256);
    // The fill value makes a sample that process left unwritten show up as a mismatch. The single
    // call is far longer than the 256 prepared.
    std::vector<float> output(input.size(), 99.0f);
    apart.process(input.data(), output.data(), static_cast<int>(input.size()));
    EXPECT_TRUE(sameBits(output, expected));
}

TEST_P(LayerArrayModelOnEachKernelSet, AnInputSampleReachesNoOutputFromTheReceptiveFieldOn)
{
    // (3 - 1) * (1 + 3 + 9 + 27) + (3 - 1) * (5 + 1 + 135) + 1
    LayerArrayModel original = network(128);
    // The arrays contribute 2 * 40 = 80 and 2 * 141 = 282 past samples, and the current one makes
    // 363.
    ASSERT_EQ(original.receptiveField(), 363);
    std::vector<float> input = fixtures::noise(2000, 4u);
    const std::vector<float> expected = runInBlocks(original, input, {100});
    // Only sample 0 differs between the two runs, so an output difference at index n means that
    // the network looked back n samples.
    input[0] += 0.5f;
    LayerArrayModel changed = network(128);
    const std::vector<float> actual = runInBlocks(changed, input, {100});
    // Index 362 is the last output that sample 0 can reach. Requiring a difference here shows that
    // the receptive field is not overstated, and the equality from 363 on shows that it is not
    // understated.
    EXPECT_NE(actual[362], expected[362]);
    EXPECT_EQ(std::memcmp(actual.data() + 363, expected.data() + 363, (2000 - 363) * sizeof(float)), 0);
}

TEST_P(LayerArrayModelOnEachKernelSet, FoldedGainsScaleTheInputAndTheOutputAndReplaceAnEarlierFold)
{
    const std::vector<float> input = fixtures::pluckedGuitar(8000, 9u);
    // The factors follow 10^(dB / 20): 10^0.5 = 3.1622777 and 10^-0.6 = 0.25118864.
    const float inputGain = 3.1622777f, outputGain = 0.25118864f; // +10 dB, -12 dB
    std::vector<float> louder = input;
    for (float& value : louder)
        value *= inputGain;
    LayerArrayModel plain = network(256);
    std::vector<float> expected = runInBlocks(plain, louder, {256});
    for (float& value : expected)
        value *= outputGain;

    LayerArrayModel folded = network(256);
    // This first fold has to vanish. If folds multiplied up, the second would leave an input gain
    // of 1.58 and an output gain of 1.005 instead of the two wanted.
    folded.foldGains(0.5f, 4.0f);
    folded.foldGains(inputGain, outputGain);
    const std::vector<float> actual = runInBlocks(folded, input, {256});
    double largest = 0.0, difference = 0.0;
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        largest = std::max(largest, std::fabs(static_cast<double>(expected[n])));
        difference = std::max(difference, std::fabs(static_cast<double>(actual[n]) - expected[n]));
    }
    ASSERT_GT(largest, 0.01);
    // A tolerance rather than equal bits, because scaling inside the network rounds at other
    // places than scaling the samples around it.
    EXPECT_LE(difference, 1e-5 * largest);

    // Folding unity gains has to bring back the exact bits of a network that was never folded.
    // Undoing a fold by dividing the scaled weights could leave rounding behind and fail here.
    LayerArrayModel unfolded = network(256);
    unfolded.foldGains(inputGain, outputGain);
    unfolded.foldGains(1.0f, 1.0f);
    LayerArrayModel fresh = network(256);
    EXPECT_TRUE(sameBits(runInBlocks(unfolded, input, {256}), runInBlocks(fresh, input, {256})));
}

// Moves the network twice in mid-stream, once by construction after 3000 samples and once by
// assignment after 4000. With a receptive field of 363, the outputs right after each move depend
// on samples processed before it, so lost history would show.
TEST_P(LayerArrayModelOnEachKernelSet, AMovedNetworkGoesOnWithTheSameStream)
{
    const std::vector<float> input = fixtures::pluckedGuitar(6000, 2u);
    LayerArrayModel steady = network(256);
    const std::vector<float> expected = runInBlocks(steady, input, {256});

    LayerArrayModel first = network(256);
    std::vector<float> actual = input;
    first.process(actual.data(), actual.data(), 3000);
    LayerArrayModel second(std::move(first));
    // Built separately with state of its own, all of which the move assignment below has to
    // replace.
    LayerArrayModel third(kernels());
    second.process(actual.data() + 3000, actual.data() + 3000, 1000);
    third = std::move(second);
    third.process(actual.data() + 4000, actual.data() + 4000, 2000);
    EXPECT_TRUE(sameBits(actual, expected));
}

// Covers a network without setParams. The bit comparison asks for positive zeros, and a receptive
// field of 1 means no dependence on past samples.
TEST_P(LayerArrayModelOnEachKernelSet, AFreshNetworkOutputsSilence)
{
    LayerArrayModel network(kernels());
    const std::vector<float> input = fixtures::noise(3000, 6u, 2.0f);
    const std::vector<float> output = runInBlocks(network, input, {500});
    EXPECT_TRUE(sameBits(output, std::vector<float>(input.size(), 0.0f)));
    EXPECT_EQ(network.receptiveField(), 1);
}

INSTANTIATE_TEST_SUITE_P(KernelSets, LayerArrayModelOnEachKernelSet, kernelsets::all(), kernelsets::name);

TEST(LayerArrayModel, TheTrainersStandardSizeReadsTheWeightCountOfItsFiles)
{
    // A standard capture's file holds 13,802 weights, head_scale the last.
    EXPECT_EQ(LayerArrayModel::weightCount(fixtures::trainerSize("standard")), 13802u);
    // Ties the weight generator to the model's own count, since the other tests pass its output
    // straight to setParams, which refuses a wrong length.
    EXPECT_EQ(LayerArrayModel::weightCount(fixtures::trainerSize("standard")),
              fixtures::randomWeights(fixtures::trainerSize("standard"), 1u).size());
    for (const char* size : {"standard", "lite", "feather", "nano"})
        EXPECT_NO_THROW(LayerArrayModel::checkShape(fixtures::trainerSize(size))) << size;
}

// Checks that a failed setParams changes nothing: neither the weights nor the history may be
// touched before the count has been accepted.
TEST(LayerArrayModel, AWrongWeightCountNamesBothCountsAndLeavesTheRunningNetworkAsItWas)
{
    const Arrays arrays = twoArrays(3, "Tanh", false, true);
    const std::vector<float> weights = fixtures::randomWeights(arrays, 5u);
    const std::vector<float> input = fixtures::pluckedGuitar(4000, 1u);
    LayerArrayModel untouched, network;
    for (LayerArrayModel* each : {&untouched, &network})
    {
        // Both networks first process the same 1000 samples, so there is history to lose. The
        // output goes to a temporary that lives until the end of the call.
        each->prepare(256);
        each->setParams(arrays, weights);
        each->process(std::vector<float>(input.begin(), input.begin() + 1000).data(),
                      std::vector<float>(1000).data(), 1000);
    }
    // Counted in the order the reference reads them, this shape takes 483 weights for the first
    // array, 153 for the second and 1 final scale, 637 together. The loop therefore tries 636 and
    // 638.
    const std::string count = std::to_string(weights.size());
    for (const std::size_t wrong : {weights.size() - 1, weights.size() + 1})
    {
        try
        {
            network.setParams(arrays, std::vector<float>(wrong, 0.5f));
            ADD_FAILURE() << "accepted " << wrong << " weights";
        }
        catch (const std::invalid_argument& error)
        {
            const std::string message = error.what();
            EXPECT_NE(message.find(std::to_string(wrong)), std::string::npos) << message;
            EXPECT_NE(message.find(count), std::string::npos) << message;
        }
    }
    // Continues from sample 1000 instead of restarting, so the first outputs compared still depend
    // on the samples from before the refusals.
    const std::vector<float> rest(input.begin() + 1000, input.end());
    EXPECT_TRUE(sameBits(runInBlocks(network, rest, {256}), runInBlocks(untouched, rest, {256})));
}

// A shape that must be refused, with a fragment the exception's text has to contain. The label
// becomes the test's name.
struct Refusal
{
    const char* label;
    Arrays arrays;
    const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.label;
}

class LayerArrayModelRefusals : public testing::TestWithParam<Refusal>
{
};

// Tries both ways in: checkShape, whose message is compared, and setParams, where the type of the
// exception is enough. The untouched twin then shows that the earlier configuration still runs.
TEST_P(LayerArrayModelRefusals, ARefusedShapeNamesItsValueAndLeavesTheRunningNetworkAsItWas)
{
    const Refusal& refusal = GetParam();
    try
    {
        LayerArrayModel::checkShape(refusal.arrays);
        ADD_FAILURE() << "checkShape accepted it";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos) << error.what();
    }

    const Arrays good = twoArrays(2, "ReLU", false, false);
    LayerArrayModel untouched, network;
    for (LayerArrayModel* each : {&untouched, &network})
        each->setParams(good, fixtures::randomWeights(good, 3u));
    const std::vector<float> input = fixtures::pluckedGuitar(2000, 8u);
    EXPECT_THROW(network.setParams(refusal.arrays, std::vector<float>(100000, 0.1f)), std::invalid_argument);
    EXPECT_TRUE(sameBits(runInBlocks(network, input, {128}), runInBlocks(untouched, input, {128})));
}

// Starts from a valid shape and spoils one value, so that a refusal can be traced to that value. A
// plain function pointer is enough because the lambdas capture nothing.
Arrays withChange(void (*change)(Arrays&))
{
    Arrays arrays = twoArrays(3, "Tanh", false, true);
    change(arrays);
    return arrays;
}

// Array and dilation indices in the messages count from 0. One change can break two rules: with 0
// channels in array 0, the input size of 5 in array 1 no longer matches either, and the message
// must still name the zero.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LayerArrayModelRefusals,
    testing::Values(Refusal{"NoArrays", {}, "there are no layer arrays"},
                    Refusal{"NoChannels", withChange([](Arrays& a) { a[0].channels = 0; }),
                            "layer array 0: channels is 0"},
                    Refusal{"NegativeInputSize", withChange([](Arrays& a) { a[1].inputSize = -5; }),
                            "layer array 1: input_size is -5"},
                    Refusal{"NoHead", withChange([](Arrays& a) { a[1].headSize = 0; }),
                            "layer array 1: head_size is 0"},
                    Refusal{"NoTaps", withChange([](Arrays& a) { a[0].kernelSize = 0; }),
                            "layer array 0: kernel_size is 0"},
                    Refusal{"NoDilations", withChange([](Arrays& a) { a[1].dilations.clear(); }),
                            "layer array 1: dilations is empty"},
                    Refusal{"NegativeDilation", withChange([](Arrays& a) { a[0].dilations[2] = -9; }),
                            "layer array 0: dilation 2 is -9"},
                    Refusal{"StereoInput", withChange([](Arrays& a) { a[0].inputSize = 2; }),
                            "layer array 0: input_size is 2, not 1 (the input is mono)"},
                    Refusal{"InputNotThePreviousChannels", withChange([](Arrays& a) { a[1].inputSize = 4; }),
                            "layer array 1: input_size is 4, not the 5 channels of layer array 0"},
                    Refusal{"HeadNotTheNextChannels", withChange([](Arrays& a) { a[0].headSize = 2; }),
                            "layer array 0: head_size is 2, not the 3 channels of layer array 1"},
                    Refusal{"StereoOutput", withChange([](Arrays& a) { a[1].headSize = 2; }),
                            "layer array 1: head_size is 2, not 1 (the output is mono)"},
                    Refusal{"ConditionNotMono", withChange([](Arrays& a) { a[1].conditionSize = 2; }),
                            "layer array 1: condition_size is 2, not 1"},
                    Refusal{"LowerCaseActivation", withChange([](Arrays& a) { a[0].activation = "tanh"; }),
                            "layer array 0: the activation \"tanh\" is not one the engine computes"},
                    Refusal{"UnknownActivation", withChange([](Arrays& a) { a[1].activation = "SiLU"; }),
                            "layer array 1: the activation \"SiLU\""}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.label); });

// The match is exact and case-sensitive. "gated" is refused here although the other network type
// uses it as an activation name, because layer arrays have a separate flag for gating.
TEST(LayerArrayModel, KnowsTheActivationsByTheNamesTheFilesUse)
{
    for (const char* name : {"Tanh", "Hardtanh", "ReLU", "LeakyReLU", "Sigmoid"})
        EXPECT_TRUE(LayerArrayModel::knowsActivation(name)) << name;
    for (const char* name : {"tanh", "HardTanh", "gated", "SiLU", "PReLU", "Softsign", ""})
        EXPECT_FALSE(LayerArrayModel::knowsActivation(name)) << name;
}
} // namespace
