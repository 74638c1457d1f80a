#pragma once

#include "UridMap.h"

#include <lilv/lilv.h>

#include <memory>
#include <string>

struct LilvStateFree
{
    void operator()(LilvState* state) const { lilv_state_free(state); }
};
/** A state as lilv holds it: what a host saves of an instance and restores into another. */
using Lv2State = std::unique_ptr<LilvState, LilvStateFree>;

/** lilv's world as a host loads it, from a search path as LV2_PATH gives one, with one plug-in picked by
    its URI, and the state files a host writes and reads for it. The test's thread. */
class Lv2World
{
  public:
    /** Throws std::runtime_error when no bundle on the path holds the plug-in. */
    Lv2World(const std::string& searchPath, const std::string& pluginUri);
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    const LilvPlugin* plugin() const { return found; }
    LilvWorld* lilv() { return world.get(); }
    UridMap& uris() { return map; }

    /** A state from Turtle text that describes a preset of the plug-in, as lilv_state_to_string() writes
        one. Throws std::runtime_error when lilv reads no state from it. */
    Lv2State stateFromText(const std::string& turtle);

    /** Writes a state into `folder` (made if missing) as the bundle a host saves: manifest.ttl and
        `fileName`. Throws std::runtime_error when lilv cannot. */
    void save(const LilvState& state, const std::string& folder, const std::string& fileName);

    /** Reads the state that `path` describes, as a host reopening a project does. Throws
        std::runtime_error when lilv reads none. */
    Lv2State stateFromFile(const std::string& path);

  private:
    struct LilvWorldFree
    {
        void operator()(LilvWorld* world) const { lilv_world_free(world); }
    };

    UridMap map;
    std::unique_ptr<LilvWorld, LilvWorldFree> world;
    const LilvPlugin* found = nullptr;
};
