#pragma once

#include "LayerArrayConfig.h"

#include <string>
#include <vector>

/** The refusals of a model's shape: an activation the engine lacks, counts beyond ModelLimits' bounds, a
    network that writes no output, what the network itself refuses (WaveNetModel's or LayerArrayModel's
    checkShape), and more memory or work than ModelLimits allows. Plain C++ on the engine,
    so that the shape benchmark measures exactly what loads. Each refusal is a phrase that follows the file's
    name and names the field ("has \"filter_width\": 5000, beyond the bound of 1,024"); an empty text means
    the shape loads. */
class ModelChecks
{
  public:
    /** Any thread: for a network of our own format (WaveNetModel), with the file's values. */
    static std::string refusalOf(int inputChannels, int outputChannels, int residualChannels, int filterWidth,
                                 const std::string& activation, const std::vector<int>& dilations);

    /** Any thread: for a capture's network of layer arrays, with the file's "config"."layers". */
    static std::string refusalOf(const std::vector<LayerArrayConfig>& layerArrays);

    /** Any thread: text read from a file, in double quotes, cut after ModelLimits::quotedCharacters
        characters (then ending in "..."), so that a refusal stays short whatever the file holds. */
    static std::string quoted(const std::string& text);

    /** Any thread: a count with thousands separators, "200,000". */
    static std::string thousands(double count);
};
