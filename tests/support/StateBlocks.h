#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace stateblocks
{
/** A saved amplifier state framed from its parts, as the format lays it out: "KRVS", the format and the
    payload's size (32-bit little-endian, the size as declared when not negative), then the zlib-compressed
    payload: the JSON text's size, the text, the tone's bytes. */
inline juce::MemoryBlock frame(const std::string& text, const std::string& tone = {}, int format = 1,
                               std::int64_t declaredPayload = -1)
{
    juce::MemoryOutputStream payload;
    payload.writeInt(static_cast<int>(text.size()));
    payload.write(text.data(), text.size());
    payload.write(tone.data(), tone.size());
    juce::MemoryOutputStream block;
    block.write("KRVS", 4);
    block.writeInt(format);
    block.writeInt(static_cast<int>(declaredPayload < 0 ? static_cast<std::int64_t>(payload.getDataSize())
                                                        : declaredPayload));
    {
        juce::GZIPCompressorOutputStream compressor(block);
        compressor.write(payload.getData(), payload.getDataSize());
    }
    return block.getMemoryBlock();
}
} // namespace stateblocks
