#pragma once

#include <juce_core/juce_core.h>

// Small model descriptions with an output one can work out by hand.
namespace testmodels
{
/** One channel through one linear residual layer of filter width 1:
    y = outW * (convW * (inW * x + inB) + convB) + outB. */
inline juce::String linearChain(float inW, float inB, float convW, float convB, float outW, float outB,
                                const juce::String& levelAdjust = "0")
{
    auto entry = [](int layer, const char* name, float value)
    {
        return "{\"layer_idx\":" + juce::String(layer) + ",\"data\":[" + juce::String(value, 9) +
               "],\"name\":\"" + name + "\"}";
    };
    return "{\"level_adjust\":" + levelAdjust +
           ",\"activation\":\"linear\",\"output_channels\":1,\"input_channels\":1,\"residual_channels\":1,"
           "\"filter_width\":1,\"dilations\":[1],\"variables\":[" +
           entry(-1, "W", inW) + "," + entry(-1, "b", inB) + "," + entry(0, "W_conv", convW) + "," +
           entry(0, "b_conv", convB) + "," + entry(1, "W", outW) + "," + entry(1, "b", outB) + "]}";
}

/** y = x, with the given level adjustment (a JSON value). */
inline juce::String identity(const juce::String& levelAdjust = "0")
{
    return linearChain(1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, levelAdjust);
}

/** A folder of this test run's own, removed with everything in it when the run ends. */
inline juce::File temporaryFolder()
{
    static const struct Folder
    {
        juce::File path = juce::File::createTempFile("korvalin-tests");
        Folder() { path.createDirectory(); }
        ~Folder() { path.deleteRecursively(); }
    } folder;
    return folder.path;
}

/** Writes text to a file of that name in the run's temporary folder. */
inline juce::File writeTemporaryFile(const juce::String& name, const juce::String& text)
{
    const auto file = temporaryFolder().getChildFile(name);
    file.replaceWithText(text, false, false, nullptr);
    return file;
}
} // namespace testmodels
