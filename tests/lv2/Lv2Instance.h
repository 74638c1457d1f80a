#pragma once

#include "Lv2World.h"

#include <lv2/options/options.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/** One instance of a world's stereo-in, stereo-out effect, hosted as an LV2 host hosts it: with just the
    features its description requires (URID map, options with the block-length bounds and the sample rate,
    bounded block length), each audio, atom and control port connected, its state saved and restored
    through lilv. Its UI is never made. The test's thread. */
class Lv2Instance
{
  public:
    /** Instantiates and connects; the instance is not yet active. Throws std::runtime_error when the
        plug-in requires a feature not offered here, has a port of a kind this host cannot connect, or
        fails to instantiate. */
    Lv2Instance(Lv2World& world, double sampleRate, std::uint32_t blockLength);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    /** What a host saves of the instance: its state's properties and its control inputs. */
    Lv2State save();

    /** Restores a saved state: its properties, then its control inputs. Throws std::runtime_error when the
        state sets a port that is not a control input. */
    void restore(const LilvState& state);

    /** Activates, runs `signal` on both inputs in whole blocks (the samples past the last whole block are
        left out), deactivates, and gives both outputs. */
    std::array<std::vector<float>, 2> play(const std::vector<float>& signal);

  private:
    struct LilvInstanceFree
    {
        void operator()(LilvInstance* instance) const { lilv_instance_free(instance); }
    };

    static const void* portValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type);
    static void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                             std::uint32_t type);

    void offerFeatures();
    void checkRequiredFeatures() const;
    void connectPorts();
    void prepareAtomBuffers();

    Lv2World& world;
    std::uint32_t blockLength;
    std::int32_t blockLengthOption;
    std::int32_t sequenceSizeOption;
    float sampleRateOption;
    LV2_URID atomFloat = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    std::string restoreProblem;

    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    std::unique_ptr<LilvInstance, LilvInstanceFree> instance;

    std::vector<float> controls; // one per port index; control ports point here
    std::unordered_map<std::string, std::uint32_t> controlInputs;
    std::array<std::vector<float>, 2> audioIn, audioOut;
    std::vector<std::uint32_t> atomInputs, atomOutputs;
    std::vector<std::vector<std::uint64_t>> atomBuffers; // one per port index; 64-bit aligned as atoms need
};
