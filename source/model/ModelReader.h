#pragma once

#include "LayerArrayConfig.h"
#include "ModelLimits.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

class WaveNetModel;

/** Reads one model description (JSON text or a file) in either of the two formats it tells apart by their
    keys: our own (the hyper-parameters the WaveNetModel's setParams takes, then its weight arrays), or a
    captured amplifier's .nam file (an object with "architecture", "config" and "weights": the layer arrays
    and weights of a LayerArrayModel), whatever the file is called.

    Reading is lenient, as the files out there expect (source/model/README.md says how); check() says,
    before anything is built, whether the description can be loaded at all. Every weight is converted
    while reading, so a load only hands the arrays over. A reader lives for one load, on the message thread.
*/
class ModelReader
{
  public:
    /** Message thread: reads the description held as text by the value (its string form). */
    explicit ModelReader(juce::var jsonText);

    /** Message thread: reads a model file. Anything but a regular file (a FIFO, a device, a folder) is
        refused before it is opened, and at most ModelLimits::fileBytes + 1 bytes are read, whatever the
        file's size says. */
    explicit ModelReader(juce::File file);

    /** Message thread: reads a model file's bytes as ModelFile::read gave them; more than
        ModelLimits::fileBytes of them are refused as too large. */
    static ModelReader fromFileBytes(const std::string& bytes);

    /** Message thread: hands every entry of "variables" to the network, in file order. Call after the
        network's setParams, which clears every weight. Does nothing for a capture. */
    void loadVariables(WaveNetModel& network) const;

    /** Message thread: ok when the description can be built; otherwise why not, as a phrase that
        follows the file's name ("is not JSON (...)", "has \"activation\": ..."): unreadable, too large to
        parse within ModelLimits, not a JSON object, an object with none of either format's keys, a form or
       architecture that is not supported, a value that is not a finite float where a layer takes it, an
       integer beyond 32 bits, an unknown activation, a count beyond ModelLimits' bounds, a network that
       writes no output, a shape the network refuses or that takes more memory or work than ModelLimits
       allows, and for a capture a weight count other than its config needs. Anything quoted from the file is
       cut to a few dozen characters; the phrase is the whole reason. */
    juce::Result check() const;

    /** Message thread: whether the description is a capture (.nam): then layerArrays, captureWeights,
        headScale, sampleRate and loudness describe it, and the fields of our own format below keep their
        empty values. */
    bool isCapture() const noexcept { return capture; }

    // Our own format.

    float levelAdjust = 0.0f; // stays 0 (no level factor) when the key is absent
    int residualChannels = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int filterWidth = 0;
    std::vector<int> dilations;
    std::string activation;

    // A capture (.nam).

    /** "config"."layers", in file order; each array's activation as the file names it. */
    std::vector<LayerArrayConfig> layerArrays;
    /** "weights", every one in file order, as the network takes them: the last is the head scale. */
    std::vector<float> captureWeights;
    /** The last weight, which scales the network's output (the config's "head_scale" is not used). */
    float headScale = 0.0f;
    /** "metadata"."loudness" (dB) when the file states it. */
    std::optional<double> loudness;

    // Either format.

    /** The rate the model was made for, in Hz: a capture's "sample_rate" (48000 when it states none),
        44100 for our own format, which states none. */
    double sampleRate = ModelLimits::ownFormatSampleRate;

  private:
    struct Variable
    {
        int layerIndex;
        std::string name;
        std::vector<float> data;
    };

    void read(const juce::String& text);
    void readOwnFormat(const juce::var& document);
    void readVariables(const juce::var& document);
    void readCapture(const juce::var& document);
    juce::Result checkCapture() const;
    std::size_t valuesTaken(int layerIndex, const std::string& name) const;
    void refuseForMemory();

    std::vector<Variable> variables;
    bool capture = false;
    std::string captureWeightRefusal;
    juce::Result status = juce::Result::ok();
};
