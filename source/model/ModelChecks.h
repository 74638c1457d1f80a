#pragma once

#include <string>
#include <vector>

/** The refusals of a model's shape: an unknown activation, what the network itself refuses, and more memory
    or work than ModelLimits allows. Plain C++ on the engine, so that the shape benchmark measures exactly
    what loads. Each refusal is a phrase that follows the file's name; an empty text means the shape loads. */
class ModelChecks
{
  public:
    /** Any thread: for a network of our own format (WaveNetModel), with the file's values. */
    static std::string refusalOf(int inputChannels, int outputChannels, int residualChannels, int filterWidth,
                                 const std::string& activation, const std::vector<int>& dilations);

    /** Any thread: a count with thousands separators, "200,000". */
    static std::string thousands(double count);
};
