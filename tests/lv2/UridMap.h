#pragma once

#include <lv2/urid/urid.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

/** The URID map and unmap of a host: one for every instance and every state of a test, so that what a
    state saved from one instance holds means the same to the next. Any thread: a plug-in may map from a
    thread of its own. */
class UridMap
{
  public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const std::string& uri);
    /** The URI of a URID this map gave, or nullptr. */
    const char* unmap(LV2_URID urid);

    /** The features as LV2 passes them; they point at this map. */
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

  private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    std::mutex lock;
    // A deque keeps each string where it is, so unmap's pointers stay valid.
    std::deque<std::string> uris;
    std::unordered_map<std::string, LV2_URID> urids;
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
};
