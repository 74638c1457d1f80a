/*
 * Decides whether a network's shape may load, without building the network. Both refusalOf
 * overloads go from cheap to costly: activation names and upper bounds first, then the network's
 * own checkShape, then estimates of memory and of work per sample. The first failure is returned
 * as a phrase, so a shape with several faults reports one. The estimates rely on the earlier steps
 * having refused what would make their sums meaningless, and they must follow what the networks
 * allocate and compute: a change to the layers needs the same change here.
 */
#include "ModelChecks.h"

#include "ActivationLibrary.h"
#include "DilatedConvolution.h"
#include "LayerArrayModel.h"
#include "ModelLimits.h"
#include "NetworkLayer.h"
#include "WaveNetModel.h"

#include <cstdio>
#include <stdexcept>

namespace
{
// The format must take exactly one double. A longer result is cut to 63 characters instead of
// overrunning the buffer.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string mebibytes(double bytes)
{
    return formatted("%.1f MiB", bytes / (1024.0 * 1024.0));
}

// The where text is either empty or starts with its own space, as in " in layer array 1", because
// it is joined directly to the value.
std::string beyondTheBound(const std::string& named, long long value, const std::string& where, int bound)
{
    return "has " + named + ": " + std::to_string(value) + where + ", beyond the bound of " +
           ModelChecks::thousands(bound);
}

std::string tooMuchMemory(double bytes)
{
    return "the network would take " + mebibytes(bytes) + " at a block of " +
           formatted("%.0f", ModelLimits::checkedBlockSize) + " samples, more than " +
           mebibytes(ModelLimits::networkBytes);
}

std::string tooMuchWork(double work)
{
    return "the network would take " + ModelChecks::thousands(work) + " multiply-adds per sample (counting " +
           ModelChecks::thousands(ModelLimits::layerCost) + " per layer and " +
           ModelChecks::thousands(ModelLimits::activationCost) + " per activated value), more than the " +
           ModelChecks::thousands(ModelLimits::workBudget) + " that still run at twice real time at 48 kHz";
}

std::string refusedShape(const std::string& why)
{
    return "has a shape the network refuses (" + why + ")";
}

// Taps read from a history too large for the caches cost farTapCost each.
double farTapWork(double historyBytes, double taps)
{
    // The charge is a step, not a slope: once the total passes the cached size, all taps pay, not
    // just those beyond it.
    return historyBytes > ModelLimits::cachedHistoryBytes ? ModelLimits::farTapCost * taps : 0.0;
}

// Subtracting the footprint at dilation 0 cancels whatever does not depend on the dilation and
// leaves the bytes that the dilation adds.
double historyBytes(double inChannels, double outChannels, int width, int dilation)
{
    const auto footprint = DilatedConvolution::footprintBytes;
    return footprint(inChannels, outChannels, width, dilation) - footprint(inChannels, outChannels, width, 0);
}
} // namespace

std::string ModelChecks::refusalOf(int inputs, int outputs, int residual, int width,
                                   const std::string& activation, const std::vector<int>& dilations)
{
    // Without dilations there are no residual layers to use the activation, so even an unknown
    // name is let through.
    if (!dilations.empty())
    {
        try
        {
            // Only the exception matters here; the activation found is discarded.
            ActivationLibrary::getActivation(activation);
        }
        catch (const std::invalid_argument&)
        {
            return "has \"activation\": " + quoted(activation) + ", which is no known activation";
        }
    }
    // Only upper bounds are tested here and for the width and dilations below. Negative values
    // pass on to checkShape, which refuses them with its own wording.
    for (const auto& [key, value] : {std::pair<const char*, int>{"input_channels", inputs},
                                     {"output_channels", outputs},
                                     {"residual_channels", residual}})
        if (value > ModelLimits::channels)
            return beyondTheBound(std::string("\"") + key + "\"", value, "", ModelLimits::channels);
    if (width > ModelLimits::filterWidth)
        return beyondTheBound("\"filter_width\"", width, "", ModelLimits::filterWidth);
    if (dilations.size() > static_cast<std::size_t>(ModelLimits::layers))
        return "has " + thousands(static_cast<double>(dilations.size())) +
               " \"dilations\", beyond the bound of " + thousands(ModelLimits::layers) + " layers";
    for (std::size_t k = 0; k < dilations.size(); ++k)
        if (dilations[k] > ModelLimits::dilation)
            return beyondTheBound("\"dilations\" entry " + std::to_string(k), dilations[k], "",
                                  ModelLimits::dilation);

    try
    {
        // The exception's text becomes the reason inside the phrase, so callers get refusals of
        // both kinds as plain strings.
        WaveNetModel::checkShape(inputs, outputs, residual, width, activation, dilations);
    }
    catch (const std::invalid_argument& refusal)
    {
        return refusedShape(refusal.what());
    }
    // Negative counts were refused above, so this catches 0, which the network itself would
    // accept.
    if (outputs < 1)
        return "has \"output_channels\": " + std::to_string(outputs) +
               ", so the network would write no output";

    // What setParams allocates: both convolutions of the input and output layers (the unused output
    // convolutions too) and every residual layer; and the work areas, counted at checkedBlockSize columns
    // although they never grow past the network's longest run. In double, so that no shape overflows.
    const double residualCount = residual;
    // A gated activation takes two convolution outputs per residual channel, so 16 residual
    // channels need 32 outputs.
    const double convOut = ActivationLibrary::isGated(activation) ? 2.0 * residualCount : residualCount;
    // Each layer contributes its own skip channels, which the output layer takes side by side: 10
    // layers of 16 channels make 160.
    const double skip = static_cast<double>(dilations.size()) * residualCount;
    const auto footprint = DilatedConvolution::footprintBytes;
    double bytes = footprint(inputs, residualCount, 1, 1) + footprint(residualCount, residualCount, 1, 1) +
                   footprint(skip, outputs, 1, 1) + footprint(outputs, outputs, 1, 1) +
                   ModelLimits::checkedBlockSize * (convOut + skip + outputs + residualCount) *
                       static_cast<double>(sizeof(float));
    // The layer object itself is counted for residual layers only, as the input and output layers
    // are members of WaveNetModel.
    for (const int dilation : dilations)
        bytes += footprint(residualCount, convOut, width, dilation) +
                 footprint(residualCount, residualCount, 1, 1) + static_cast<double>(sizeof(NetworkLayer));
    if (bytes > ModelLimits::networkBytes)
        return refusedShape(tooMuchMemory(bytes));

    // The input and output layers, hence two layer costs. With 1 input, 16 residual channels, 10
    // dilations and 1 output, the products are 16 + 160 = 176.
    double work = static_cast<double>(inputs) * residualCount + skip * outputs + 2.0 * ModelLimits::layerCost;
    double history = 0.0, taps = 0.0;
    for (const int dilation : dilations)
    {
        // The dilated convolution, then the 1x1. Width 3 with 16 residual channels and a gated
        // activation gives 3 * 16 * 32 + 16 * 16 = 1,792, before the layer and activation costs.
        work += width * residualCount * convOut + residualCount * residualCount + ModelLimits::layerCost +
                ModelLimits::activationCost * convOut;
        taps += width * residualCount;
        // Histories are summed over all layers before the cache test, since many small ones can
        // outgrow the cache together.
        history += historyBytes(residualCount, convOut, width, dilation);
    }
    work += farTapWork(history, taps);
    if (work > ModelLimits::workBudget)
        return refusedShape(tooMuchWork(work));
    return {};
}

// Differs from the overload above in that every array's activation must be known, even if the
// array has no dilations, and in that bounds are reported with the array's index.
std::string ModelChecks::refusalOf(const std::vector<LayerArrayConfig>& arrays)
{
    // Must come first: the code below calls arrays.back(), which is undefined for an empty vector.
    if (arrays.empty())
        return "has no layer arrays, so the network would write no output";
    if (arrays.size() > static_cast<std::size_t>(ModelLimits::layerArrays))
        return "has " + thousands(static_cast<double>(arrays.size())) +
               " layer arrays, beyond the bound of " + thousands(ModelLimits::layerArrays);
    std::size_t layers = 0;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        const LayerArrayConfig& array = arrays[a];
        const std::string where = " in layer array " + std::to_string(a);
        if (!LayerArrayModel::knowsActivation(array.activation))
            return "has \"activation\": " + quoted(array.activation) + where + ", which the engine lacks";
        for (const auto& [key, value] : {std::pair<const char*, int>{"input_size", array.inputSize},
                                         {"condition_size", array.conditionSize},
                                         {"head_size", array.headSize},
                                         {"channels", array.channels}})
            if (value > ModelLimits::channels)
                return beyondTheBound(std::string("\"") + key + "\"", value, where, ModelLimits::channels);
        if (array.kernelSize > ModelLimits::filterWidth)
            return beyondTheBound("\"kernel_size\"", array.kernelSize, where, ModelLimits::filterWidth);
        // The layer bound holds for the whole network, so the count runs on across arrays. It is
        // tested before this array's entries are scanned, which keeps an overlong list from being
        // walked.
        layers += array.dilations.size();
        if (layers > static_cast<std::size_t>(ModelLimits::layers))
            return "has more than " + thousands(ModelLimits::layers) +
                   " \"dilations\" in its layer arrays, " + "beyond the bound of " +
                   thousands(ModelLimits::layers) + " layers";
        for (std::size_t k = 0; k < array.dilations.size(); ++k)
            if (array.dilations[k] > ModelLimits::dilation)
                return beyondTheBound("\"dilations\" entry " + std::to_string(k), array.dilations[k], where,
                                      ModelLimits::dilation);
    }
    // Only the last array's head is tested here, because that head is the network's output.
    if (arrays.back().headSize < 1)
        return "has \"head_size\": " + std::to_string(arrays.back().headSize) + " in its last layer array (" +
               std::to_string(arrays.size() - 1) + "), so the network would write no output";
    try
    {
        LayerArrayModel::checkShape(arrays);
    }
    catch (const std::invalid_argument& refusal)
    {
        return refusedShape(refusal.what());
    }

    // Per array: its rechannel, per layer the dilated convolution, the input mixin and the 1x1, and the head
    // rechannel; the work areas counted at checkedBlockSize columns. In double, so that no shape overflows.
    const auto footprint = DilatedConvolution::footprintBytes;
    double bytes = 0.0, work = 0.0, history = 0.0, taps = 0.0;
    for (const LayerArrayConfig& array : arrays)
    {
        const double channels = array.channels;
        const double convOut = array.gated ? 2.0 * channels : channels;
        // The two rechannels and the work areas. With 16 gated channels and a head of 8, a column
        // takes 32 + 32 + 8 = 72 floats.
        bytes += footprint(array.inputSize, channels, 1, 1) + footprint(channels, array.headSize, 1, 1) +
                 ModelLimits::checkedBlockSize * (convOut + 2.0 * channels + array.headSize) *
                     static_cast<double>(sizeof(float));
        work += static_cast<double>(array.inputSize) * channels + channels * array.headSize +
                2.0 * ModelLimits::layerCost;
        for (const int dilation : array.dilations)
        {
            bytes += footprint(channels, convOut, array.kernelSize, dilation) +
                     footprint(array.conditionSize, convOut, 1, 1) + footprint(channels, channels, 1, 1);
            // The condition size enters through the mixin. Kernel size 3, 16 ungated channels and
            // a condition of 1 give 768 + 16 + 256 = 1,040 before the fixed costs.
            work += array.kernelSize * channels * convOut + array.conditionSize * convOut +
                    channels * channels + ModelLimits::layerCost + ModelLimits::activationCost * convOut;
            taps += array.kernelSize * channels;
            history += historyBytes(channels, convOut, array.kernelSize, dilation);
        }
    }
    if (bytes > ModelLimits::networkBytes)
        return refusedShape(tooMuchMemory(bytes));
    // History and taps cover all arrays together, so splitting the same layers over more arrays
    // does not avoid the charge.
    work += farTapWork(history, taps);
    if (work > ModelLimits::workBudget)
        return refusedShape(tooMuchWork(work));
    return {};
}

std::string ModelChecks::quoted(const std::string& text)
{
    // Cut at a character's first byte, so that no UTF-8 sequence is split.
    std::size_t end = 0;
    // Continuation bytes fail the first test and so are not counted. With a limit of 3, "añbc"
    // stops at the c and gives "añb..."; a text of exactly 3 characters runs to its end and gets
    // no dots.
    for (int characters = 0; end < text.size(); ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 &&
            characters++ == ModelLimits::quotedCharacters)
            break;
    return "\"" + text.substr(0, end) + (end < text.size() ? "...\"" : "\"");
}

std::string ModelChecks::thousands(double count)
{
    std::string digits = formatted("%.0f", count);
    const std::size_t sign = digits[0] == '-' ? 1 : 0;
    // Works from the right, so that an inserted comma does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. The position is signed because it goes below
    // zero for short numbers, and stopping at the sign keeps -123 from becoming -,123.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > static_cast<std::ptrdiff_t>(sign);
         at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}
