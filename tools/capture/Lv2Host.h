#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Runs one mono-in, mono-out LV2 plug-in offline, in blocks of a fixed length. It gives the plug-in the
// features a real host would (URID map, a worker, block-length bounds and options), so that parts which
// rely on them, such as convolvers loaded through the worker, run as they do in a host. The worker is
// synchronous: what run() schedules is done and answered right after that run(), so output is the same on
// every run.
class Lv2Host
{
  public:
    // Throws std::runtime_error when the plug-in is missing, needs a feature this host lacks, or has a port
    // it cannot connect.
    Lv2Host(const std::string& pluginUri, double sampleRate, std::uint32_t blockLength);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // Sets a control input by its symbol; throws when there is no such control input or the value is out of
    // its range.
    void setControl(const std::string& symbol, float value);

    // Runs one block: blockLength samples from input to output.
    void process(const float* input, float* output);

  private:
    struct LilvWorldFree
    {
        void operator()(LilvWorld* w) const { lilv_world_free(w); }
    };
    struct LilvNodeFree
    {
        void operator()(LilvNode* n) const { lilv_node_free(n); }
    };
    struct LilvInstanceFree
    {
        void operator()(LilvInstance* i) const { lilv_instance_free(i); }
    };
    using NodePtr = std::unique_ptr<LilvNode, LilvNodeFree>;
    using Message = std::vector<std::uint8_t>;

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                          const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);

    LV2_URID map(const std::string& uri);
    NodePtr uriNode(const char* uri) const;
    void setUpFeatures();
    void checkRequiredFeatures() const;
    void connectPorts();
    void prepareAtomBuffers();
    void runWorker();

    std::uint32_t blockLength;
    float sampleRateOption;
    std::int32_t blockLengthOption;
    std::int32_t sequenceSizeOption;

    std::unique_ptr<LilvWorld, LilvWorldFree> world;
    const LilvPlugin* plugin = nullptr;
    std::unique_ptr<LilvInstance, LilvInstanceFree> instance;
    bool active = false;
    const LV2_Worker_Interface* worker = nullptr;

    // A deque keeps each string where it is, so unmap's pointers stay valid.
    std::deque<std::string> uris;
    std::unordered_map<std::string, LV2_URID> urids;

    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
    LV2_Worker_Schedule scheduleData{};
    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;

    std::vector<float> controls; // one per port index; control ports point here
    std::vector<float> minimums;
    std::vector<float> maximums;
    std::unordered_map<std::string, std::uint32_t> controlInputs;
    std::vector<float> audioIn;
    std::vector<float> audioOut;
    std::vector<std::uint32_t> atomInputs;
    std::vector<std::uint32_t> atomOutputs;
    std::vector<std::vector<std::uint64_t>> atomBuffers; // one per port index; 64-bit aligned as atoms need

    std::vector<Message> pendingWork;
    std::vector<Message> pendingResponses;
};
