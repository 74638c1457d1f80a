/*
 * Drives one LV2 plug-in through lilv's C calls, as a host would. Construction prepares the
 * features, compares them with what the plug-in requires, instantiates it and gives each port a
 * buffer. The plug-in then reads and writes those buffers directly, so playing means copying
 * samples in, resetting the atom buffers, running and copying samples out. Saving and restoring go
 * through two static callbacks that look up a control input by symbol in the same array the
 * control ports point at. Buffers and features must therefore stay where they are while the
 * instance is used.
 */
#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
// Room for the events a plug-in may post on an atom output in one block; the description asks for 8192.
constexpr std::uint32_t atomCapacityBytes = 8192;

struct NodeFree
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;
} // namespace

Lv2Instance::Lv2Instance(Lv2World& world_, double sampleRate, std::uint32_t blockLength_)
    : world(world_), blockLength(blockLength_), blockLengthOption(static_cast<std::int32_t>(blockLength_)),
      sequenceSizeOption(static_cast<std::int32_t>(atomCapacityBytes)),
      sampleRateOption(static_cast<float>(sampleRate))
{
    // The features come first because the check searches them and instantiation is handed their
    // list. Checking before instantiation lets the error name the missing feature instead of
    // reporting just a null instance.
    offerFeatures();
    checkRequiredFeatures();
    instance.reset(lilv_plugin_instantiate(world.plugin(), sampleRate, featureList.data()));
    if (instance == nullptr)
        throw std::runtime_error("the LV2 plug-in failed to instantiate");
    // Needs the instance, and must be done before the first run, when the plug-in uses the
    // locations it was given. A throw from here still frees the instance through its unique_ptr.
    connectPorts();
}

Lv2Instance::~Lv2Instance() = default;

Lv2State Lv2Instance::save()
{
    // lilv collects the plug-in's own properties and asks portValue for the control inputs. No
    // folders are passed for files, and a null result is handed on for the caller to check.
    return Lv2State(lilv_state_new_from_instance(world.plugin(), instance.get(), world.uris().mapFeature(),
                                                 nullptr, nullptr, nullptr, nullptr, &Lv2Instance::portValue,
                                                 this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr));
}

void Lv2Instance::restore(const LilvState& state)
{
    // Cleared so that a problem from an earlier restore is not thrown again. The callbacks run
    // before lilv_state_restore returns; with several bad ports the last one is named, and values
    // already accepted stay set.
    restoreProblem.clear();
    lilv_state_restore(&state, instance.get(), &Lv2Instance::setPortValue, this, 0, nullptr);
    if (!restoreProblem.empty())
        throw std::runtime_error(restoreProblem);
}

std::array<std::vector<float>, 2> Lv2Instance::play(const std::vector<float>& signal)
{
    // Integer division drops the remainder: 1000 samples at a block length of 512 make 1 block,
    // and 488 samples go unplayed.
    const std::size_t blocks = signal.size() / blockLength;
    std::array<std::vector<float>, 2> outputs;
    for (auto& output : outputs)
        output.resize(blocks * blockLength);
    lilv_instance_activate(instance.get());
    for (std::size_t block = 0; block < blocks; ++block)
    {
        const auto start = static_cast<std::ptrdiff_t>(block * blockLength);
        for (auto& input : audioIn)
            std::copy_n(signal.begin() + start, blockLength, input.begin());
        prepareAtomBuffers();
        lilv_instance_run(instance.get(), blockLength);
        for (std::size_t channel = 0; channel < outputs.size(); ++channel)
            std::copy(audioOut[channel].begin(), audioOut[channel].end(), outputs[channel].begin() + start);
    }
    lilv_instance_deactivate(instance.get());
    return outputs;
}

// Called by lilv during save(). The pointer leads into controls, which is not resized after
// connectPorts(); an unknown symbol gives null with size and type 0.
const void* Lv2Instance::portValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type)
{
    auto& self = *static_cast<Lv2Instance*>(user);
    const auto found = self.controlInputs.find(symbol);
    if (found == self.controlInputs.end())
    {
        *size = *type = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = self.atomFloat;
    return &self.controls[found->second];
}

void Lv2Instance::setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                               std::uint32_t type)
{
    auto& self = *static_cast<Lv2Instance*>(user);
    const auto found = self.controlInputs.find(symbol);
    // lilv calls this from C: what is wrong is kept for restore() to throw.
    if (found == self.controlInputs.end() || type != self.atomFloat || size != sizeof(float))
        self.restoreProblem =
            std::string("the state sets the port '") + symbol + "', which is no control input of floats";
    else
        std::memcpy(&self.controls[found->second], value, sizeof(float));
}

// Builds chains of pointers from the bottom up: options point at member values, a feature at the
// options, featureList at the features. Each vector is filled before addresses are taken from it,
// since growing it afterwards could move its elements.
void Lv2Instance::offerFeatures()
{
    auto& uris = world.uris();
    atomFloat = uris.map(LV2_ATOM__Float);
    atomSequence = uris.map(LV2_ATOM__Sequence);
    atomChunk = uris.map(LV2_ATOM__Chunk);
    const LV2_URID atomInt = uris.map(LV2_ATOM__Int);
    // Takes the value by reference because the option stores its address: it must be given a
    // member, as a local copy would be gone before the plug-in reads it.
    const auto intOption = [&](const char* key, const std::int32_t& value)
    { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, uris.map(key), sizeof(value), atomInt, &value}; };
    // Minimum, maximum and nominal length are equal because play() runs nothing but whole blocks.
    // The last entry, with key 0 and a null value, ends the array, which LV2 passes without a
    // count.
    options = {
        intOption(LV2_BUF_SIZE__minBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__maxBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__nominalBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__sequenceSize, sequenceSizeOption),
        {LV2_OPTIONS_INSTANCE, 0, uris.map(LV2_PARAMETERS__sampleRate), sizeof(sampleRateOption), atomFloat,
         &sampleRateOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    features = {
        {LV2_URID__map, uris.mapFeature()},
        {LV2_OPTIONS__options, options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
    };
    for (const auto& feature : features)
        featureList.push_back(&feature);
    // This list has no count either, so a null pointer must end it.
    featureList.push_back(nullptr);
}

void Lv2Instance::checkRequiredFeatures() const
{
    LilvNodes* required = lilv_plugin_get_required_features(world.plugin());
    std::string missing;
    LILV_FOREACH(nodes, i, required)
    {
        const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
        const bool offered =
            std::any_of(features.begin(), features.end(),
                        [uri](const LV2_Feature& feature) { return std::strcmp(feature.URI, uri) == 0; });
        if (!offered)
            missing += std::string(missing.empty() ? "" : ", ") + uri;
    }
    // The text in missing holds copies of the URIs, so the nodes can be freed before the throw.
    lilv_nodes_free(required);
    if (!missing.empty())
        throw std::runtime_error("the plug-in requires host features this host does not offer: " + missing);
}

void Lv2Instance::connectPorts()
{
    const LilvPlugin* plugin = world.plugin();
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Sized for all ports before the loop hands out addresses, since a later resize could move the
    // floats the plug-in points at.
    controls.assign(count, 0.0f);
    std::vector<float> defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    atomBuffers.resize(count);
    for (std::size_t channel = 0; channel < audioIn.size(); ++channel)
    {
        audioIn[channel].assign(blockLength, 0.0f);
        audioOut[channel].assign(blockLength, 0.0f);
    }

    const auto classNode = [this](const char* uri) { return Node(lilv_new_uri(world.lilv(), uri)); };
    const Node inputClass = classNode(LV2_CORE__InputPort), audioClass = classNode(LV2_CORE__AudioPort),
               controlClass = classNode(LV2_CORE__ControlPort), atomClass = classNode(LV2_ATOM__AtomPort);
    std::size_t audioInputs = 0, audioOutputs = 0;
    for (std::uint32_t index = 0; index < count; ++index)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const bool isInput = lilv_port_is_a(plugin, port, inputClass.get());
        void* location = nullptr;
        if (lilv_port_is_a(plugin, port, controlClass.get()))
        {
            // lilv gives NaN for a port that states no default, which then starts at 0. Control
            // outputs get a slot too, but stay out of controlInputs and so out of save and
            // restore.
            controls[index] = std::isnan(defaults[index]) ? 0.0f : defaults[index];
            if (isInput)
                controlInputs.emplace(symbol, index);
            location = &controls[index];
        }
        else if (lilv_port_is_a(plugin, port, audioClass.get()))
        {
            auto& channels = isInput ? audioIn : audioOut;
            auto& connected = isInput ? audioInputs : audioOutputs;
            // Audio ports take channels in port order. A third one stops here, before channels is
            // indexed past its end; too few are caught after the loop.
            if (connected == channels.size())
                throw std::runtime_error("the plug-in has more than two audio " +
                                         std::string(isInput ? "inputs" : "outputs"));
            location = channels[connected++].data();
        }
        else if (lilv_port_is_a(plugin, port, atomClass.get()))
        {
            // The elements are 8 bytes wide, so 8192 bytes make 1024 of them.
            atomBuffers[index].resize(atomCapacityBytes / sizeof(std::uint64_t));
            (isInput ? atomInputs : atomOutputs).push_back(index);
            location = atomBuffers[index].data();
        }
        else
            throw std::runtime_error("the plug-in's port '" + symbol +
                                     "' is of a kind this host cannot connect");
        lilv_instance_connect_port(instance.get(), index, location);
    }
    if (audioInputs != audioIn.size() || audioOutputs != audioOut.size())
        throw std::runtime_error("the plug-in is not stereo in, stereo out");
}

void Lv2Instance::prepareAtomBuffers()
{
    // An input gets an empty sequence; an output is offered whole, as a chunk the plug-in writes into.
    for (const std::uint32_t index : atomInputs)
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[index].data());
        // An atom's size leaves out its own header, so a size of just the sequence body means no
        // events follow.
        sequence->atom = {sizeof(LV2_Atom_Sequence_Body), atomSequence};
        sequence->body = {0, 0};
    }
    for (const std::uint32_t index : atomOutputs)
    {
        // The size is the room after the 8-byte header, 8192 - 8 = 8184. A plug-in replaces size
        // and type with those of what it writes, so both are set again before each run.
        auto* atom = reinterpret_cast<LV2_Atom*>(atomBuffers[index].data());
        *atom = {atomCapacityBytes - static_cast<std::uint32_t>(sizeof(LV2_Atom)), atomChunk};
    }
}
