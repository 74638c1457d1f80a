#pragma once

#include "ModelLimits.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

class WaveNetModel;

/** Reads one model description (JSON text or a file) into the hyper-parameters the network's setParams
    takes, and afterwards hands its weight arrays to the network.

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

    /** Message thread: hands every entry of "variables" to the network, in file order. Call after the
        network's setParams, which clears every weight. */
    void loadVariables(WaveNetModel& network) const;

    /** Message thread: ok when the description can be built; otherwise why not, as a phrase that
        follows the file's name ("is not JSON (...)", "has \"activation\": ..."): unreadable, too large to
        parse within ModelLimits, not a JSON object, an object with none of the format's keys, a value
        that is not a finite float where a layer takes it, an integer beyond 32 bits, an unknown
        activation, a count beyond ModelLimits' bounds, a network that writes no output, a shape the
        network refuses or that takes more memory or work than ModelLimits allows. Anything quoted from
        the file is cut to a few dozen characters, so the phrase is short enough to show whole. */
    juce::Result check() const;

    float levelAdjust = 0.0f; // stays 0 (no level factor) when the key is absent
    int residualChannels = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int filterWidth = 0;
    std::vector<int> dilations;
    std::string activation;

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
    std::size_t valuesTaken(int layerIndex, const std::string& name) const;
    void refuseForMemory();

    std::vector<Variable> variables;
    juce::Result status = juce::Result::ok();
};
