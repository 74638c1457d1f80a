/*
 * Runs a chain of layer arrays over mono audio, with all their weights taken from one flat list.
 * setParams checks the shapes and the weight count, builds a complete replacement network and
 * moves it into place; prepare and foldGains then change the run length or the gains of the
 * network that stands. process cuts a block into runs of at most `run` samples, and processRun
 * takes each through the arrays in order, using work areas that sizeWorkAreas lays out in one
 * arena.
 */
#include "LayerArrayModel.h"

#include "ActivationLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace
{
// Floats per 64 bytes.
constexpr std::size_t alignment = 64 / sizeof(float);

[[noreturn]] void refuse(std::size_t array, const std::string& why)
{
    throw std::invalid_argument("layer array " + std::to_string(array) + ": " + why);
}

void refuseUnlessPositive(std::size_t array, const char* field, int value)
{
    if (value < 1)
        refuse(array, std::string(field) + " is " + std::to_string(value) + ", not positive");
}
} // namespace

LayerArrayModel::LayerArrayModel(const KernelSet& kernelSet) : kernels(&kernelSet) {}

bool LayerArrayModel::knowsActivation(const std::string& name)
{
    return ActivationLibrary::knowsCaptureActivation(name);
}

// The total starts at 1 for the head scale, the single weight loadWeights reads after the last
// array.
std::size_t LayerArrayModel::weightCount(const std::vector<LayerArrayConfig>& configs)
{
    // In double, so that no shape overflows; exact for every count below 2^53.
    double total = 1.0;
    for (const LayerArrayConfig& config : configs)
        total += LayerArray::weightCount(config);
    // A total at or above this limit has no valid conversion to size_t, so it is reported as
    // SIZE_MAX.
    constexpr double largest = static_cast<double>(SIZE_MAX);
    return total >= largest ? SIZE_MAX : static_cast<std::size_t>(total);
}

void LayerArrayModel::checkShape(const std::vector<LayerArrayConfig>& configs)
{
    if (configs.empty())
        throw std::invalid_argument("there are no layer arrays");
    for (std::size_t a = 0; a < configs.size(); ++a)
    {
        const LayerArrayConfig& config = configs[a];
        refuseUnlessPositive(a, "input_size", config.inputSize);
        refuseUnlessPositive(a, "condition_size", config.conditionSize);
        refuseUnlessPositive(a, "head_size", config.headSize);
        refuseUnlessPositive(a, "channels", config.channels);
        refuseUnlessPositive(a, "kernel_size", config.kernelSize);
        if (config.conditionSize != 1)
            refuse(a, "condition_size is " + std::to_string(config.conditionSize) +
                          ", not 1 (the input is mono)");
        if (config.dilations.empty())
            refuse(a, "dilations is empty");
        for (std::size_t k = 0; k < config.dilations.size(); ++k)
            if (config.dilations[k] < 0)
                refuse(a, "dilation " + std::to_string(k) + " is " + std::to_string(config.dilations[k]) +
                              ", negative");
        // Neighbouring arrays must fit both ways: with 16 channels in array 0 and 8 in array 1,
        // array 1 needs input_size 16 and array 0 needs head_size 8, because its head output
        // becomes array 1's head sum.
        const int expectedInput = a == 0 ? 1 : configs[a - 1].channels;
        if (config.inputSize != expectedInput)
            refuse(a, "input_size is " + std::to_string(config.inputSize) + ", not " +
                          (a == 0 ? std::string("1 (the input is mono)")
                                  : "the " + std::to_string(expectedInput) + " channels of layer array " +
                                        std::to_string(a - 1)));
        const bool last = a + 1 == configs.size();
        const int expectedHead = last ? 1 : configs[a + 1].channels;
        if (config.headSize != expectedHead)
            refuse(a, "head_size is " + std::to_string(config.headSize) + ", not " +
                          (last ? std::string("1 (the output is mono)")
                                : "the " + std::to_string(expectedHead) + " channels of layer array " +
                                      std::to_string(a + 1)));
        if (!knowsActivation(config.activation))
            refuse(a, "the activation \"" + config.activation + "\" is not one the engine computes");
    }
}

void LayerArrayModel::setParams(std::vector<LayerArrayConfig> configs, const std::vector<float>& weights)
{
    checkShape(configs);
    const std::size_t expected = weightCount(configs);
    if (weights.size() != expected)
        throw std::invalid_argument("there are " + std::to_string(weights.size()) +
                                    " weights, but the layer arrays take " + std::to_string(expected));

    // Built aside, so that a failure (out of memory) leaves this network as it was.
    LayerArrayModel next(*kernels);
    // Keeps the run length of an earlier prepare; sizeWorkAreas below depends on it.
    next.run = run;
    next.arrays.reserve(configs.size());
    // In double, so that no shape overflows.
    double span = 1.0;
    for (const LayerArrayConfig& config : configs)
    {
        next.arrays.emplace_back(config, *kernels);
        // Each layer looks (kernelSize - 1) * dilation samples further back: kernel size 3 with
        // dilations 1, 2 and 4 gives 1 + 2 + 4 + 8 = 15.
        for (const int dilation : config.dilations)
            span += (config.kernelSize - 1.0) * dilation;
    }
    next.field = static_cast<int>(std::min(span, static_cast<double>(INT_MAX)));
    next.shapes = std::move(configs);
    next.fileWeights = weights;
    next.sizeWorkAreas();
    // Needs the arrays and fileWeights in place, and sets both gains back to 1.
    next.loadWeights(1.0f, 1.0f);
    *this = std::move(next);
}

void LayerArrayModel::loadWeights(float inputGain, float outputGain)
{
    // Starts again from the unscaled file weights, so new gains replace the earlier ones instead
    // of multiplying them.
    FlatWeights reader(fileWeights);
    // The input enters through the first array's rechannel and through the mixins of every array,
    // so those take the gain; later rechannels read residual channels that already carry it.
    for (std::size_t a = 0; a < arrays.size(); ++a)
        arrays[a].setWeights(reader, a == 0 ? inputGain : 1.0f, inputGain);
    headScale = arrays.empty() ? 0.0f : outputGain * reader.next();
}

void LayerArrayModel::foldGains(float inputGain, float outputGain)
{
    loadWeights(inputGain, outputGain);
}

void LayerArrayModel::prepare(int maxBlockSize)
{
    // A size below 1 selects the full runLength; larger blocks are split by process.
    run = maxBlockSize < 1 ? runLength : std::min(maxBlockSize, runLength);
    sizeWorkAreas();
}

void LayerArrayModel::sizeWorkAreas()
{
    // The arrays run one after another in the same areas, so each area is sized for the most
    // demanding array.
    std::size_t rows = 0, channels = 0, workRows = 0;
    for (const LayerArrayConfig& config : shapes)
    {
        rows = std::max(rows, LayerArray::rowCount(config));
        channels = std::max(channels, static_cast<std::size_t>(config.channels));
        workRows = std::max(workRows, LayerArray::workRows(config));
    }
    const auto length = static_cast<std::size_t>(run);
    std::size_t next = 0;
    // Rounds each area up to whole 64-byte units, so that the next starts aligned: 100 values take
    // 112 floats.
    const auto place = [&](std::size_t values)
    {
        const std::size_t at = next;
        next += (values + alignment - 1) / alignment * alignment;
        return at;
    };
    rowsAt = place(rows * length);
    workAt = place(workRows * length);
    headSumAt = place(channels * length);
    // As large as the head sum area, because processRun swaps the two after each array.
    headOutAt = place(channels * length);
    // The extra floats leave room for the shift in area(). Offsets are stored rather than
    // pointers, since this call may move the memory.
    arena.assign(next + alignment, 0.0f);
}

float* LayerArrayModel::area(std::size_t offset) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(arena.data());
    // Floats to skip to the next 64-byte boundary: 4 floats past one gives 12, and the outer
    // remainder turns 16 into 0 when the arena is already aligned.
    const std::size_t skip = (alignment - address / sizeof(float) % alignment) % alignment;
    return arena.data() + skip + offset;
}

void LayerArrayModel::process(const float* input, float* output, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto length = static_cast<std::size_t>(numSamples);
    // Without arrays the output is silence.
    if (arrays.empty())
    {
        std::fill_n(output, length, 0.0f);
        return;
    }
    const auto step = static_cast<std::size_t>(run);
    for (std::size_t offset = 0; offset < length; offset += step)
        processRun(input + offset, output + offset, static_cast<int>(std::min(step, length - offset)));
}

void LayerArrayModel::processRun(const float* input, float* output, int numSamples)
{
    const auto length = static_cast<std::size_t>(numSamples);
    float* rows = area(rowsAt);
    float* work = area(workAt);
    float* sum = area(headSumAt);
    float* out = area(headOutAt);
    std::fill_n(sum, static_cast<std::size_t>(shapes.front().channels) * length, 0.0f);
    // Later arrays take their input from row 1 of `rows`, where the array before left its residual
    // channels, while the raw input stays the condition for all of them.
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        // The output is written last, so that it may be the input's memory.
        arrays[a].process(a == 0 ? input : rows + length, input, rows, sum, out, work, numSamples);
        // The head output just written becomes the next array's head sum, and after the last array
        // `sum` holds the network's single output channel.
        std::swap(sum, out);
    }
    for (std::size_t t = 0; t < length; ++t)
        output[t] = headScale * sum[t];
}
