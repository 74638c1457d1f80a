/*
 * Runs one mono LV2 plug-in in blocks of a fixed length, without a separate worker thread. The
 * constructor finds the plug-in, offers it host features, instantiates it, connects each port to a
 * buffer owned by the host and activates it. After that, setControl() changes values the plug-in
 * reads through its connected pointers, and process() copies audio in, runs a block, carries out
 * the work scheduled during it and copies audio out. The plug-in keeps pointers into the host, so
 * the host and its buffers must stay where they are.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
// Room for the events a plug-in may post on an atom output in one block; an amplifier posts few or none.
constexpr std::uint32_t atomCapacityBytes = 8192;
} // namespace

Lv2Host::Lv2Host(const std::string& pluginUri, double sampleRate, std::uint32_t blockLength_)
    : blockLength(blockLength_), sampleRateOption(static_cast<float>(sampleRate)),
      blockLengthOption(static_cast<std::int32_t>(blockLength_)),
      sequenceSizeOption(static_cast<std::int32_t>(atomCapacityBytes)), world(lilv_world_new()),
      audioIn(blockLength_), audioOut(blockLength_)
{
    lilv_world_load_all(world.get());
    // The node needs to live only through the lookup; the plug-in found belongs to the world.
    const NodePtr uri = uriNode(pluginUri.c_str());
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri.get());
    if (plugin == nullptr)
        throw std::runtime_error("LV2 plug-in " + pluginUri + " is not installed");

    // Instantiation receives featureList, so it must be complete by then. Checking the
    // requirements first gives an error that names the missing features instead of a bare failure
    // to instantiate.
    setUpFeatures();
    checkRequiredFeatures();
    instance.reset(lilv_plugin_instantiate(plugin, sampleRate, featureList.data()));
    if (instance == nullptr)
        throw std::runtime_error("LV2 plug-in " + pluginUri + " failed to instantiate");
    // Null when the plug-in has no worker interface; scheduleWork and runWorker both test for
    // that.
    worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance.get(), LV2_WORKER__interface));
    // Ports are connected before activation, so the first run finds a buffer behind each one.
    connectPorts();
    lilv_instance_activate(instance.get());
    active = true;
}

Lv2Host::~Lv2Host()
{
    if (active)
        lilv_instance_deactivate(instance.get());
}

void Lv2Host::setControl(const std::string& symbol, float value)
{
    const auto found = controlInputs.find(symbol);
    if (found == controlInputs.end())
        throw std::runtime_error("the plug-in has no control input '" + symbol + "'");
    const std::uint32_t index = found->second;
    // Both ends of the range are allowed. A limit the plug-in does not give is NaN, and comparing
    // with it is false, so that side is open.
    if (value < minimums[index] || value > maximums[index])
        throw std::runtime_error("control '" + symbol + "' takes " + std::to_string(minimums[index]) +
                                 " to " + std::to_string(maximums[index]) + ", not " + std::to_string(value));
    // The port is connected to this element, so the next process() uses the value without a
    // further call.
    controls[index] = value;
}

// input and output must each hold blockLength samples. The atom buffers are prepared before each
// run because the plug-in overwrites the output headers, and the worker follows the run so that
// its responses arrive before the next block.
void Lv2Host::process(const float* input, float* output)
{
    std::copy(input, input + blockLength, audioIn.begin());
    prepareAtomBuffers();
    lilv_instance_run(instance.get(), blockLength);
    runWorker();
    std::copy(audioOut.begin(), audioOut.end(), output);
}

LV2_URID Lv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Host*>(handle)->map(uri);
}

const char* Lv2Host::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    const auto& known = static_cast<Lv2Host*>(handle)->uris;
    // URIDs count from 1, since 0 means no URID in LV2; URID 1 is therefore at index 0. An unknown
    // one gives null.
    return urid >= 1 && urid <= known.size() ? known[urid - 1].c_str() : nullptr;
}

LV2_Worker_Status Lv2Host::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                        const void* data)
{
    auto& host = *static_cast<Lv2Host*>(handle);
    if (host.worker == nullptr)
        return LV2_WORKER_ERR_UNKNOWN;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Copies the bytes, because the plug-in may reuse its memory once this returns. Null data
    // becomes an empty message. The work itself waits for runWorker, outside the plug-in's run.
    host.pendingWork.emplace_back(bytes, bytes + (bytes == nullptr ? 0 : size));
    return LV2_WORKER_SUCCESS;
}

// Called by the plug-in from within its work function. The response is only queued here and is
// delivered when all the work of the block is done.
LV2_Worker_Status Lv2Host::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    auto& host = *static_cast<Lv2Host*>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    host.pendingResponses.emplace_back(bytes, bytes + (bytes == nullptr ? 0 : size));
    return LV2_WORKER_SUCCESS;
}

// Gives the same URI the same number each time. A new one is appended first and the new size is
// its number, so the first gets 1 and the second 2, matching the index in unmapUri.
LV2_URID Lv2Host::map(const std::string& uri)
{
    const auto found = urids.find(uri);
    if (found != urids.end())
        return found->second;
    uris.push_back(uri);
    const auto urid = static_cast<LV2_URID>(uris.size());
    urids.emplace(uri, urid);
    return urid;
}

Lv2Host::NodePtr Lv2Host::uriNode(const char* uri) const
{
    return NodePtr(lilv_new_uri(world.get(), uri));
}

void Lv2Host::setUpFeatures()
{
    atomSequence = map(LV2_ATOM__Sequence);
    atomChunk = map(LV2_ATOM__Chunk);
    // These hold this and are handed out by address, which ties the plug-in to this object's place
    // in memory.
    mapData = {this, &Lv2Host::mapUri};
    unmapData = {this, &Lv2Host::unmapUri};
    scheduleData = {this, &Lv2Host::scheduleWork};

    const LV2_URID atomInt = map(LV2_ATOM__Int);
    // Stores the address of value, so it must be given a member that outlives the plug-in's use of
    // it, not a temporary.
    const auto intOption = [this, atomInt](const char* key, const std::int32_t& value)
    { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, map(key), sizeof(value), atomInt, &value}; };
    // The least, greatest and nominal block lengths are the same because process() always runs
    // blockLength samples. The zeroed last entry ends the list.
    options = {
        intOption(LV2_BUF_SIZE__minBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__maxBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__nominalBlockLength, blockLengthOption),
        intOption(LV2_BUF_SIZE__sequenceSize, sequenceSizeOption),
        {LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(sampleRateOption),
         map(LV2_ATOM__Float), &sampleRateOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };

    // Takes options.data(), so options has to be filled before this and not grow afterwards.
    features = {
        {LV2_URID__map, &mapData},
        {LV2_URID__unmap, &unmapData},
        {LV2_WORKER__schedule, &scheduleData},
        {LV2_OPTIONS__options, options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_BUF_SIZE__fixedBlockLength, nullptr},
    };
    // The list points into features, which must not be resized from here on. LV2 expects a null
    // pointer at its end.
    for (const auto& feature : features)
        featureList.push_back(&feature);
    featureList.push_back(nullptr);
}

void Lv2Host::checkRequiredFeatures() const
{
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    std::string missing;
    LILV_FOREACH(nodes, i, required)
    {
        const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
        const bool offered =
            std::any_of(features.begin(), features.end(),
                        [uri](const LV2_Feature& feature) { return std::strcmp(feature.URI, uri) == 0; });
        // Collects all the missing features, so that one message names them together.
        if (!offered)
            missing += std::string(missing.empty() ? "" : ", ") + uri;
    }
    // Freed before the throw, which would otherwise leak the list.
    lilv_nodes_free(required);
    if (!missing.empty())
        throw std::runtime_error("the plug-in needs host features this host lacks: " + missing);
}

void Lv2Host::connectPorts()
{
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Each array has one element per port and gets its full size before an address is taken from
    // it; a later resize would leave the plug-in with dangling pointers.
    controls.assign(count, 0.0f);
    minimums.assign(count, 0.0f);
    maximums.assign(count, 0.0f);
    std::vector<float> defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    atomBuffers.resize(count);

    const NodePtr inputClass = uriNode(LV2_CORE__InputPort);
    const NodePtr audioClass = uriNode(LV2_CORE__AudioPort);
    const NodePtr controlClass = uriNode(LV2_CORE__ControlPort);
    const NodePtr atomClass = uriNode(LV2_ATOM__AtomPort);
    int audioInputs = 0;
    int audioOutputs = 0;
    for (std::uint32_t index = 0; index < count; ++index)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const bool isInput = lilv_port_is_a(plugin, port, inputClass.get());
        void* location = nullptr;
        if (lilv_port_is_a(plugin, port, controlClass.get()))
        {
            // The default is NaN when the plug-in gives none, and such a control starts at 0.
            controls[index] = std::isnan(defaults[index]) ? 0.0f : defaults[index];
            // Output controls get a location too, since the plug-in writes to them, but only
            // inputs can be set by symbol.
            if (isInput)
                controlInputs.emplace(symbol, index);
            location = &controls[index];
        }
        else if (lilv_port_is_a(plugin, port, audioClass.get()))
        {
            // A second port of the same direction would share the buffer, but the count after the
            // loop refuses such a plug-in.
            location = isInput ? audioIn.data() : audioOut.data();
            ++(isInput ? audioInputs : audioOutputs);
        }
        else if (lilv_port_is_a(plugin, port, atomClass.get()))
        {
            // Elements of 64 bits give the 8-byte alignment that atoms need: 8192 / 8 = 1024
            // elements.
            atomBuffers[index].resize(atomCapacityBytes / sizeof(std::uint64_t));
            (isInput ? atomInputs : atomOutputs).push_back(index);
            location = atomBuffers[index].data();
        }
        else
            throw std::runtime_error("the plug-in's port '" + symbol +
                                     "' is of a kind this host cannot connect");
        lilv_instance_connect_port(instance.get(), index, location);
    }
    if (audioInputs != 1 || audioOutputs != 1)
        throw std::runtime_error("the plug-in is not mono in, mono out");
}

void Lv2Host::prepareAtomBuffers()
{
    // An input gets an empty sequence; an output is offered whole, as a chunk the plug-in writes into.
    for (const std::uint32_t index : atomInputs)
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[index].data());
        // An atom's size leaves out its own header, so an empty sequence is as long as its body
        // alone.
        sequence->atom = {sizeof(LV2_Atom_Sequence_Body), atomSequence};
        sequence->body = {0, 0};
    }
    for (const std::uint32_t index : atomOutputs)
    {
        // The size again excludes the 8-byte atom header: 8192 - 8 = 8184 bytes for the plug-in to
        // fill.
        auto* atom = reinterpret_cast<LV2_Atom*>(atomBuffers[index].data());
        *atom = {atomCapacityBytes - static_cast<std::uint32_t>(sizeof(LV2_Atom)), atomChunk};
    }
}

void Lv2Host::runWorker()
{
    if (worker == nullptr)
        return;
    // Swapped out before the loop, so that work scheduled from now on, for example by a response,
    // goes into the emptied queue and waits for the next block instead of changing the vector
    // being walked.
    std::vector<Message> work;
    work.swap(pendingWork);
    for (const auto& message : work)
        if (worker->work(lilv_instance_get_handle(instance.get()), &Lv2Host::respond, this,
                         static_cast<std::uint32_t>(message.size()), message.data()) != LV2_WORKER_SUCCESS)
            throw std::runtime_error("the plug-in's worker failed");
    std::vector<Message> responses;
    responses.swap(pendingResponses);
    for (const auto& message : responses)
        worker->work_response(lilv_instance_get_handle(instance.get()),
                              static_cast<std::uint32_t>(message.size()), message.data());
    // Optional in the interface. It marks the end of the block after the last response, even when
    // there was no work.
    if (worker->end_run != nullptr)
        worker->end_run(lilv_instance_get_handle(instance.get()));
}
