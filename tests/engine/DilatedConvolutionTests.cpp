/*
 * Runs the dilated convolution on small filters and compares its output with sums worked out by
 * hand, with a literal reference form, or with another of its own entry points. Signals are
 * channel-major, and in-place calls need a block with room for the larger of the input and output
 * channel counts. A convolution remembers past input between calls, so two forms are compared on
 * two objects given equal weights, never on one object run twice. Where the claim is bit equality
 * the floats are compared as bytes, because == treats -0 and +0 as equal.
 */
#include "DilatedConvolution.h"
#include "ReferenceWaveNet.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Equal counts and seeds give equal values within one build, which lets tests call this twice to
// load two convolutions alike. The distribution's algorithm is left to the standard library, so no
// expected value may be written down from its output.
std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values)
        value = uniform(random);
    return values;
}

/** Runs `length` samples of channel-major input through `convolve(block, n)` in blocks of the given lengths,
    and returns the output in the same layout. */
template <typename Convolve>
std::vector<float> runInBlocks(const std::vector<float>& input, std::size_t channels, std::size_t length,
                               const std::vector<std::size_t>& blocks, Convolve convolve)
{
    // `blocks` must hold at least one length, and not just zeros, or the loop would not end.
    std::vector<float> output(channels * length);
    std::size_t next = 0;
    for (std::size_t start = 0; start < length;)
    {
        // The list is cycled and the last block cut to what is left: 340 samples in blocks of {1,
        // 37, 200, 5} run as 1, 37, 200, 5, 1, 37 and then 59 instead of 200.
        const std::size_t n = std::min(blocks[next++ % blocks.size()], length - start);
        std::vector<float> block(channels * n);
        // Rows are `length` apart in the whole signal but `n` apart in a block, so each block is
        // repacked before the call and unpacked after it.
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t t = 0; t < n; ++t)
                block[c * n + t] = input[c * length + start + t];
        convolve(block.data(), static_cast<int>(n));
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t t = 0; t < n; ++t)
                output[c * length + start + t] = block[c * n + t];
        start += n;
    }
    return output;
}

struct ImpulseCase
{
    int dilation;
    std::vector<std::size_t> blocks;
};

// GoogleTest finds this by argument-dependent lookup and prints it for the parameter in place of
// the struct's raw bytes.
void PrintTo(const ImpulseCase& impulse, std::ostream* out)
{
    *out << "dilation " << impulse.dilation;
}

using DilatedConvolutionImpulse = kernelsets::OnEachKernelSetWith<ImpulseCase>;

// One input at a time carries a single 1, so each output sample is either one weight or zero,
// except at dilation 0, where all three taps fall on the same sample and add up.
TEST_P(DilatedConvolutionImpulse, AnImpulseReadsTheWeightsTapByTapDilationSamplesApart)
{
    const std::size_t inputs = 2, outputs = 3;
    const int width = 3;
    const int dilation = testCase().dilation;
    // The last tap answers at 7 + 2 * dilation, which leaves 32 more samples in which the output
    // has to return to zero.
    const std::size_t length = static_cast<std::size_t>(2 * dilation + 40);
    const std::size_t impulseAt = 7;
    const std::vector<float> weights = randomValues(static_cast<std::size_t>(width) * inputs * outputs, 4u);
    for (std::size_t i = 0; i < inputs; ++i)
    {
        SCOPED_TRACE("input " + std::to_string(i));
        DilatedConvolution conv(inputs, outputs, width, dilation, kernels());
        conv.setVariable(weights, "W");
        // Room for the three output channels, of which the first two are the input.
        std::vector<float> input(outputs * length, 0.0f);
        input[i * length + impulseAt] = 1.0f;
        const std::vector<float> output = runInBlocks(input, outputs, length, testCase().blocks,
                                                      [&](float* block, int n) { conv.process(block, n); });
        for (std::size_t o = 0; o < outputs; ++o)
            for (std::size_t n = 0; n < length; ++n)
            {
                float expected = 0.0f;
                // Tap k looks k * dilation samples back and its weights are stored last tap first.
                // For input 1 and output 2, k = 0 reads weight (2 * 2 + 1) * 3 + 2 = 17, the last
                // of the 18, and k = 2 reads weight 5. The loop runs over all taps without
                // stopping at a match, because dilation 0 matches three times.
                for (std::size_t k = 0; k < static_cast<std::size_t>(width); ++k)
                    if (n == impulseAt + k * static_cast<std::size_t>(dilation))
                        expected += weights[((width - 1 - k) * inputs + i) * outputs + o];
                EXPECT_EQ(output[o * length + n], expected) << "output " << o << " sample " << n;
            }
    }
}

// Dilation 4 gives 48 samples, run as 40 and 8. Dilation 150 puts the taps further back than most
// of its blocks are long, so they have to be read from earlier calls.
INSTANTIATE_TEST_SUITE_P(Dilations, DilatedConvolutionImpulse,
                         testing::Combine(kernelsets::all(),
                                          testing::Values(ImpulseCase{4, {40}},
                                                          ImpulseCase{150, {1, 37, 200, 5}},
                                                          ImpulseCase{0, {3, 9}})));

// One row of the table: `weight`, `bias` and `input` each fill their whole array. The label
// becomes part of a test name, so it may hold letters and digits but no spaces.
struct SignedZeroCase
{
    const char* label;
    std::size_t inputs;
    std::size_t outputs;
    int width;
    int dilation;
    float weight;
    float bias;
    float input;
};

void PrintTo(const SignedZeroCase& zeroCase, std::ostream* out)
{
    *out << zeroCase.label;
}

using DilatedConvolutionAtSignedZero = kernelsets::OnEachKernelSetWith<SignedZeroCase>;

TEST_P(DilatedConvolutionAtSignedZero, EveryKernelSetGivesTheLiteralFormsBits)
{
    // Every weight, bias and input value alike, so that every output is the same sum. A product that
    // underflows is -0 however it is rounded, and the literal form adds the taps' sums to +0 before the
    // bias, so the output is +0: a fused multiply-add summing from +0 gives -0 there, and a bias of -0
    // keeps it. Written in place (through the memory) and to another block (read where it lies), over 37
    // columns, so that full and partial vectors and every row tile of a set are met.
    const SignedZeroCase& test = testCase();
    const std::size_t length = 37, channels = std::max(test.inputs, test.outputs);
    std::vector<float> input(channels * length, 0.0f);
    // The input channels come first; the rows behind them stay +0 and are room for the outputs of
    // the in-place calls.
    std::fill(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(test.inputs * length), test.input);
    const std::vector<float> weights(static_cast<std::size_t>(test.width) * test.inputs * test.outputs,
                                     test.weight);
    const std::vector<float> bias(test.outputs, test.bias);

    reference::Convolution literal(static_cast<int>(test.inputs), static_cast<int>(test.outputs), test.width,
                                   test.dilation);
    literal.setVariable(weights, "W");
    literal.setVariable(bias, "b");
    std::vector<float> expected = input;
    literal.process(expected.data(), static_cast<int>(length));
    // Output rows are `length` apart from the front of the block, so the resize keeps exactly the
    // outputs and would drop surplus input rows if a case had more inputs than outputs.
    expected.resize(test.outputs * length);

    DilatedConvolution inPlace(test.inputs, test.outputs, test.width, test.dilation, kernels());
    DilatedConvolution elsewhere(test.inputs, test.outputs, test.width, test.dilation, kernels());
    for (DilatedConvolution* conv : {&inPlace, &elsewhere})
    {
        conv->setVariable(weights, "W");
        conv->setVariable(bias, "b");
    }
    std::vector<float> actual = input;
    inPlace.process(actual.data(), static_cast<int>(length));
    actual.resize(test.outputs * length);
    std::vector<float> written(test.outputs * length);
    elsewhere.process(input.data(), written.data(), static_cast<int>(length));
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        ASSERT_EQ(std::memcmp(&actual[k], &expected[k], sizeof(float)), 0)
            << "in place, value " << k << ": " << actual[k] << " vs " << expected[k];
        ASSERT_EQ(std::memcmp(&written[k], &expected[k], sizeof(float)), 0)
            << "to another block, value " << k << ": " << written[k] << " vs " << expected[k];
    }
}

// In the first three cases a product is 1e-30 * -1e-30 = -1e-60, far below the smallest float, so
// it rounds to -0. In ZeroInputs 0.5 * -0 is exactly -0, and +0 plus that is +0 even when fused;
// there a sum begun from the first product or from the bias, instead of from +0, would end as -0.
INSTANTIATE_TEST_SUITE_P(
    Table, DilatedConvolutionAtSignedZero,
    testing::Combine(kernelsets::all(),
                     testing::Values(SignedZeroCase{"OneByOne", 1, 1, 1, 1, 1e-30f, -0.0f, -1e-30f},
                                     SignedZeroCase{"OneTapTwelveOutputs", 3, 12, 1, 1, 1e-30f, -0.0f,
                                                    -1e-30f},
                                     SignedZeroCase{"ThreeTaps", 2, 3, 3, 2, 1e-30f, -0.0f, -1e-30f},
                                     SignedZeroCase{"ZeroInputs", 2, 3, 1, 1, 0.5f, -0.0f, -0.0f})),
    [](const testing::TestParamInfo<std::tuple<const KernelSet*, SignedZeroCase>>& tableCase)
    { return std::string(std::get<1>(tableCase.param).label) + "_" + std::get<0>(tableCase.param)->name; });

using DilatedConvolutionOnEachKernelSet = kernelsets::OnEachKernelSet;

TEST_P(DilatedConvolutionOnEachKernelSet, ProcessSampleAgreesBitForBitWithBlockProcessing)
{
    const std::size_t inputs = 3, outputs = 5, length = 900;
    const std::vector<float> weights = randomValues(3 * inputs * outputs, 1u);
    const std::vector<float> bias = randomValues(outputs, 2u);
    // There are five rows although the filter reads three: the other two hold random values that
    // the in-place output must overwrite, so adding to them instead would show.
    std::vector<float> input = randomValues(outputs * length, 3u);
    {
        // Three taps 70 samples apart reach 140 samples back, beyond the blocks of 50 on one side
        // and several of those on the other, so both forms depend on what they kept from earlier
        // calls.
        DilatedConvolution perSample(inputs, outputs, 3, 70, kernels());
        DilatedConvolution perBlock(inputs, outputs, 3, 70, kernels());
        for (DilatedConvolution* conv : {&perSample, &perBlock})
        {
            conv->setVariable(weights, "W");
            conv->setVariable(bias, "b");
        }
        const std::vector<float> expected = runInBlocks(input, outputs, length, {50},
                                                        [&](float* block, int n)
                                                        {
                                                            // Samples are handed over in time order, each call
                                                            // getting the whole block, the column t and the row
                                                            // spacing n.
                                                            for (int t = 0; t < n; ++t)
                                                                perSample.processSample(block, t, n);
                                                        });
        const std::vector<float> actual =
            runInBlocks(input, outputs, length, {1, 130, 7, 300, 64},
                        [&](float* block, int n) { perBlock.process(block, n); });
        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0);
    }
}

TEST_P(DilatedConvolutionOnEachKernelSet, AddingToABlockAddsExactlyWhatProcessWrites)
{
    // 1x1 (read where it lies) and dilated (through the memory), over blocks that cross the runs.
    const std::size_t inputs = 7, outputs = 6, length = 300;
    const std::vector<float> input = randomValues(inputs * length, 5u);
    const std::vector<float> residual = randomValues(outputs * length, 6u);
    for (const int width : {1, 3})
    {
        SCOPED_TRACE("filter width " + std::to_string(width));
        DilatedConvolution writing(inputs, outputs, width, 9, kernels());
        DilatedConvolution adding(inputs, outputs, width, 9, kernels());
        for (DilatedConvolution* conv : {&writing, &adding})
        {
            // The fixed seeds 7 and 8 give both convolutions the same weights and bias.
            conv->setVariable(randomValues(static_cast<std::size_t>(width) * inputs * outputs, 7u), "W");
            conv->setVariable(randomValues(outputs, 8u), "b");
        }
        std::vector<float> written(outputs * length);
        writing.process(input.data(), written.data(), static_cast<int>(length));
        std::vector<float> sum = residual;
        adding.processAdding(input.data(), sum.data(), static_cast<int>(length));
        for (std::size_t k = 0; k < sum.size(); ++k)
        {
            // This is a single addition to the finished result, bias included. Accumulating the
            // products straight onto the residual would round differently and fail the byte
            // comparison.
            const float expected = residual[k] + written[k];
            ASSERT_EQ(std::memcmp(&sum[k], &expected, sizeof(float)), 0) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, DilatedConvolutionOnEachKernelSet, kernelsets::all(), kernelsets::name);

TEST(DilatedConvolution, ShortWeightArraysLeaveTheRestZeroAndLongOnesLoseTheirSurplus)
{
    // One input, two outputs, two taps one sample apart: output o at the impulse is W[2 + o], a sample
    // later W[o]; the bias is added to every frame.
    const auto response = [](const std::vector<float>& w, const std::vector<float>& b)
    {
        DilatedConvolution conv(1, 2, 2, 1);
        // Filling every weight and bias first shows that a later, shorter array clears what it
        // does not cover instead of leaving the old values.
        conv.setVariable({10.0f, 20.0f, 30.0f, 40.0f}, "W");
        conv.setVariable({1.0f, 2.0f}, "b");
        conv.setVariable(w, "W");
        conv.setVariable(b, "b");
        std::vector<float> block{1.0f, 0.0f, 0.0f, 0.0f}; // channel 0: impulse; channel 1: room
        conv.process(block.data(), 2);
        return block;
    };
    // W becomes {5, 0, 0, 0} and b {7, 0}: output 0 gives 0 + 7 = 7 and then 5 + 7 = 12, output 1
    // stays zero. In the next check output 1 gives 8 + 9 = 17 and then 6 + 9 = 15, with both 99s
    // ignored.
    EXPECT_EQ(response({5.0f}, {7.0f}), (std::vector<float>{7.0f, 12.0f, 0.0f, 0.0f}));
    EXPECT_EQ(response({5.0f, 6.0f, 7.0f, 8.0f, 99.0f}, {7.0f, 9.0f, 99.0f}),
              (std::vector<float>{14.0f, 12.0f, 17.0f, 15.0f}));
    EXPECT_EQ(response({}, {}), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(DilatedConvolution, WithoutInputsEveryFrameIsTheBiasAndWithoutOutputsNothingIsWritten)
{
    DilatedConvolution biasOnly(0, 2, 3, 2);
    biasOnly.setVariable({1.5f, -2.0f}, "b");
    // The 9s must all be replaced, since a bias added to them would give 10.5 and 7.
    std::vector<float> block(2 * 5, 9.0f);
    biasOnly.process(block.data(), 5);
    EXPECT_EQ(block, (std::vector<float>{1.5f, 1.5f, 1.5f, 1.5f, 1.5f, -2.0f, -2.0f, -2.0f, -2.0f, -2.0f}));

    DilatedConvolution silent(2, 0, 3, 2);
    // A filter with no outputs has 3 * 2 * 0 = 0 weights, so all six values are surplus.
    silent.setVariable({1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, "W");
    const std::vector<float> before = randomValues(2 * 5, 8u);
    std::vector<float> data = before;
    silent.process(data.data(), 5);
    EXPECT_EQ(data, before);
}

TEST(DilatedConvolution, NamesOtherThanWAndBChangeNothing)
{
    DilatedConvolution conv(1, 1, 1, 1);
    conv.setVariable({2.0f}, "W");
    // The bias was never set and counts as zero, so the result is 2 * 3 = 6. Taking one of these
    // names for W would give 300, and for b 106.
    for (const std::string name : {"W_conv", "b_conv", "w", "B", "W "})
        conv.setVariable({100.0f}, name);
    float sample = 3.0f;
    conv.process(&sample, 1);
    EXPECT_EQ(sample, 6.0f);
}
} // namespace
