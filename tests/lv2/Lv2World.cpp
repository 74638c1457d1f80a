/*
 * Loads the bundles on a search path into a lilv world, picks one plug-in, and turns its states
 * into text or files and back. The states share one URID map, so the numbers in them agree with
 * those the instances use.
 */
#include "Lv2World.h"

#include <stdexcept>

Lv2World::Lv2World(const std::string& searchPath, const std::string& pluginUri) : world(lilv_world_new())
{
    LilvNode* path = lilv_new_string(world.get(), searchPath.c_str());
    // Must be set before the bundles are loaded, which is when lilv reads the path.
    lilv_world_set_option(world.get(), LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world.get());

    LilvNode* uri = lilv_new_uri(world.get(), pluginUri.c_str());
    // Belongs to the world, so it is not freed here and is valid only as long as the world.
    found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri);
    lilv_node_free(uri);
    if (found == nullptr)
        throw std::runtime_error("no bundle on " + searchPath + " holds the LV2 plug-in " + pluginUri);
}

Lv2State Lv2World::stateFromText(const std::string& turtle)
{
    Lv2State state(lilv_state_new_from_string(world.get(), map.mapFeature(), turtle.c_str()));
    if (state == nullptr)
        throw std::runtime_error("lilv reads no state from the text");
    return state;
}

void Lv2World::save(const LilvState& state, const std::string& folder, const std::string& fileName)
{
    if (lilv_state_save(world.get(), map.mapFeature(), map.unmapFeature(), &state, nullptr, folder.c_str(),
                        fileName.c_str()) != 0)
        throw std::runtime_error("lilv cannot save the state into " + folder);
}

Lv2State Lv2World::stateFromFile(const std::string& path)
{
    Lv2State state(lilv_state_new_from_file(world.get(), map.mapFeature(), nullptr, path.c_str()));
    if (state == nullptr)
        throw std::runtime_error("lilv reads no state from " + path);
    return state;
}
