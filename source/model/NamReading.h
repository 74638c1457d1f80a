#pragma once

#include "LayerArrayConfig.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/** Reads a captured amplifier's network from a parsed .nam description: the WaveNet form of file versions
    0.5.x, with the lenient reading of our own format (numbers as strings, fractional integers, unknown keys
    ignored). Everything else is refused by what it is: other architectures by name, the later forms by their
    feature (a conditioning network, FiLM, slimmable layers, a head after the layer arrays, the newer layer
    keys), other versions by their number. */
class NamReading
{
  public:
    /** Any thread: whether the document is a .nam description: an object with "architecture", "config"
        and "weights". */
    static bool recognises(const juce::var& document);

    /** Any thread: the keys of a .nam description that the document lacks, when it has some of them and
        lacks others ("\"weights\""); empty otherwise. */
    static std::string missingKeys(const juce::var& document);

    /** Message thread: reads a document that recognises() accepts. */
    explicit NamReading(const juce::var& document);

    /** Ok, or why the description cannot be read, as a phrase that follows the file's name. */
    juce::Result status = juce::Result::ok();
    std::vector<LayerArrayConfig> layerArrays;
    /** "weights" in file order, the last being the head scale. */
    std::vector<float> weights;
    /** Why a weight cannot be taken (the first that is not a finite float), or empty. */
    std::string weightRefusal;
    double sampleRate;
    std::optional<double> loudness;

  private:
    void read(const juce::var& document);
    juce::Result readLayerArray(const juce::var& layer, std::size_t index);
};
