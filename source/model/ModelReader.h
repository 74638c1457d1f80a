#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

class WaveNetModel;

/** Reads one model description (JSON text or a file) into the hyper-parameters the network's setParams
    takes, and afterwards hands its weight arrays to the network.

    Reading is lenient, as the files out there expect: absent keys read as 0 or empty, numbers may be
    given as strings, fractional numbers for integer keys read as their integer part, unknown keys and
    surplus data are ignored. check() says, before anything is built, whether the description can be
    loaded at all. A reader lives for one load, on the message thread.
*/
class ModelReader
{
  public:
    /** Message thread: reads the description held as text by the value (its string form). */
    explicit ModelReader(juce::var jsonText);

    /** Message thread: reads a model file. */
    explicit ModelReader(juce::File file);

    /** Message thread: hands every entry of "variables" to the network, in file order. Call after the
        network's setParams, which clears every weight. */
    void loadVariables(WaveNetModel& network) const;

    /** Message thread: ok when the description can be built; otherwise why not, as a phrase that
        follows the file's name ("is not JSON (...)", "has \"activation\": ..."): unreadable, not a
        JSON object, an unknown activation or a shape the network refuses. */
    juce::Result check() const;

    static constexpr juce::int64 maxBytes = 16 * 1024 * 1024;
    static constexpr int maxNesting = 64;

    float levelAdjust = 0.0f; // stays 0 (no level factor) when the key is absent
    int residualChannels = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int filterWidth = 0;
    std::vector<int> dilations;
    std::string activation;

  private:
    void read(const juce::String& text);
    std::vector<int> readDilations() const;

    juce::var document;
    juce::Result status = juce::Result::ok();
};
