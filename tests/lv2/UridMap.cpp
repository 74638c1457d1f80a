/*
 * Numbers URIs in the order they first arrive and finds them again in both directions, under one
 * lock; static functions carry LV2's C calls to the object.
 */
#include "UridMap.h"

UridMap::UridMap()
{
    // The handles hold this object's address, so it must not move.
    mapData = {this, &UridMap::mapUri};
    unmapData = {this, &UridMap::unmapUri};
}

LV2_URID UridMap::map(const std::string& uri)
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = urids.find(uri);
    if (found != urids.end())
        return found->second;
    uris.push_back(uri);
    // Taken after the push, so the first URI gets 1 and 0 stays free to mean none.
    const auto urid = static_cast<LV2_URID>(uris.size());
    urids.emplace(uri, urid);
    return urid;
}

const char* UridMap::unmap(LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard(lock);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

LV2_URID UridMap::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<UridMap*>(handle)->map(uri);
}

const char* UridMap::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<UridMap*>(handle)->unmap(urid);
}
