/*
 * Checks the pictures and model texts compiled into the program against tables of what the rest of
 * the code relies on. Pictures are tested from their raw PNG header and again after decoding, and
 * the backgrounds also pixel by pixel. Model texts are tested as bytes, then through ModelReader,
 * and finally as parsed JSON whose keys, order and value counts must match. A resource that is
 * replaced needs its row in the tables brought up to date.
 */
#include "model/ModelReader.h"

#include <BinaryData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
struct Picture
{
    const char* name;
    const char* data;
    int size;
    int width, height;
    int pngColourType; // 2: RGB, 6: RGB with alpha
};

// Sizes are in pixels, width before height. The colour type also selects the pictures for the test
// of the white area, which takes those without alpha as the backgrounds.
const Picture pictures[] = {
    {"amp_clean.png", BinaryData::amp_clean_png, BinaryData::amp_clean_pngSize, 1085, 660, 2},
    {"amp_lead.png", BinaryData::amp_lead_png, BinaryData::amp_lead_pngSize, 1085, 660, 2},
    {"amp_off.png", BinaryData::amp_off_png, BinaryData::amp_off_pngSize, 1085, 660, 2},
    {"knob_silver.png", BinaryData::knob_silver_png, BinaryData::knob_silver_pngSize, 100, 3000, 6},
    {"power_switch_up.png", BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize, 100, 100,
     6},
    {"power_switch_down.png", BinaryData::power_switch_down_png, BinaryData::power_switch_down_pngSize, 100,
     100, 6},
    {"led_blue_on.png", BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize, 50, 50, 6},
    {"led_blue_off.png", BinaryData::led_blue_off_png, BinaryData::led_blue_off_pngSize, 50, 50, 6},
    {"toggle_small_up.png", BinaryData::toggle_small_up_png, BinaryData::toggle_small_up_pngSize, 30, 30, 6},
    {"toggle_small_down.png", BinaryData::toggle_small_down_png, BinaryData::toggle_small_down_pngSize, 30,
     30, 6},
};

// The words printed on the white strip beside the cabinet's two small switches, each area holding the
// word's ink with a pixel to spare (tools/artwork/layout.py places them).
struct StripWord
{
    const char* word;
    juce::Rectangle<int> area;
};

// Areas are x, y, width and height. The right and bottom edges are exclusive, so CAB covers x from
// 226 to 255 and y from 72 to 83.
const StripWord stripWords[] = {
    {"CAB", {226, 72, 30, 12}},
    {"NORMALISE", {307, 72, 86, 12}},
};

struct BuiltInModel
{
    const char* name;
    const char* text;
    int size;
    float levelAdjust;
};

const BuiltInModel builtInModels[] = {
    {"clean", BinaryData::ridod_clean_p0088_json, BinaryData::ridod_clean_p0088_jsonSize, 10.0f},
    {"lead", BinaryData::ridod_fullD_p0153_json, BinaryData::ridod_fullD_p0153_jsonSize, 0.0f},
};

// PNG stores its numbers with the highest byte first, whatever the machine's own order: 00 00 04
// 3D reads as 4 x 256 + 61 = 1085. Four bytes must be readable.
juce::uint32 bigEndian32(const char* bytes)
{
    return juce::ByteOrder::bigEndianInt(bytes);
}
} // namespace

TEST(Resources, EachPictureIsAnEightBitPngOfThePanelsSize)
{
    for (const auto& p : pictures)
    {
        // The 8 bytes of the signature and the whole first chunk (length 4, type 4, data 13,
        // checksum 4) make 33. A shorter resource stops the test before the fixed offsets below
        // are read.
        ASSERT_GT(p.size, 33) << p.name;
        EXPECT_EQ(std::string(p.data + 12, 4), "IHDR") << p.name;
        EXPECT_EQ(bigEndian32(p.data + 16), static_cast<juce::uint32>(p.width)) << p.name;
        EXPECT_EQ(bigEndian32(p.data + 20), static_cast<juce::uint32>(p.height)) << p.name;
        EXPECT_EQ(p.data[24], 8) << p.name << ": bit depth";
        EXPECT_EQ(p.data[25], p.pngColourType) << p.name << ": colour type";

        // The header only states a size; decoding shows that the picture data behind it can be
        // read and gives the same one.
        const auto image = juce::ImageCache::getFromMemory(p.data, p.size);
        ASSERT_TRUE(image.isValid()) << p.name;
        EXPECT_EQ(image.getWidth(), p.width) << p.name;
        EXPECT_EQ(image.getHeight(), p.height) << p.name;
    }
}

TEST(Resources, BackgroundsAreWhiteAboveTheAmplifierButForTheSwitchesWords)
{
    for (const auto& p : pictures)
    {
        if (p.pngColourType != 2)
            continue;
        const juce::Image::BitmapData pixels(juce::ImageCache::getFromMemory(p.data, p.size),
                                             juce::Image::BitmapData::readOnly);
        int nonWhite = 0;
        // One counter per word, in the order of stripWords, so that a missing word is not made up
        // for by the other one.
        std::vector<int> darkInWord(std::size(stripWords), 0);
        for (int y = 0; y < 135; ++y)
            for (int x = 0; x < pixels.width; ++x)
            {
                // Every pixel of the top 135 rows is judged once: outside the words it must be
                // pure white, inside a word only the dark ones are counted. The grey edges of the
                // letters are thus neither an error nor ink.
                const auto colour = pixels.getPixelColour(x, y);
                const auto word = std::find_if(std::begin(stripWords), std::end(stripWords),
                                               [x, y](const StripWord& w) { return w.area.contains(x, y); });
                if (word == std::end(stripWords))
                    nonWhite += colour != juce::Colours::white;
                else
                    darkInWord[static_cast<size_t>(word - std::begin(stripWords))] +=
                        colour.getBrightness() < 0.5f;
            }
        EXPECT_EQ(nonWhite, 0) << p.name;
        // Dark ink, every letter of it: each letter's strokes darken a score of pixels at least.
        for (size_t w = 0; w < std::size(stripWords); ++w)
            EXPECT_GE(darkInWord[w], 20 * static_cast<int>(std::strlen(stripWords[w].word)))
                << p.name << ": " << stripWords[w].word;
    }
}

TEST(Resources, EachModelTextIsOneLineOfAsciiFollowedByAZeroByte)
{
    for (const auto& m : builtInModels)
    {
        // The zero lies just past the stated size and lets the text be used as a C string. The
        // equal strlen below adds that no zero byte comes earlier.
        EXPECT_EQ(m.text[m.size], '\0') << m.name;
        EXPECT_EQ(std::strlen(m.text), static_cast<size_t>(m.size)) << m.name;
        for (int i = 0; i < m.size; ++i)
            ASSERT_TRUE(m.text[i] >= 0x20 && m.text[i] < 0x7f) << m.name << " at byte " << i;
    }
}

TEST(Resources, EachModelHasTheAmplifiersShapeInTheFilesOrder)
{
    const std::vector<std::pair<std::string, int>> expectedLayer = []
    {
        // Name and number of values for each entry: 2 at the start, 4 for each of the ten layers
        // and 2 at the end, 44 in all. The 600 of W_conv are 10 channels in, 20 out and a filter
        // width of 3; the gated activation needs twice the channels out.
        std::vector<std::pair<std::string, int>> layout{{"W", 10}, {"b", 10}};
        for (int layer = 0; layer < 10; ++layer)
            for (const auto& [name, count] :
                 {std::pair{"W_conv", 600}, {"b_conv", 20}, {"W_out", 100}, {"b_out", 10}})
                layout.emplace_back(name, count);
        layout.emplace_back("W", 100);
        layout.emplace_back("b", 1);
        return layout;
    }();

    for (const auto& m : builtInModels)
    {
        const ModelReader reader{juce::var(juce::String(m.text))};
        // Stops here if the reader refuses the text, so the code below can count on a JSON object.
        ASSERT_TRUE(reader.check().wasOk()) << m.name << ": " << reader.check().getErrorMessage();
        EXPECT_EQ(reader.levelAdjust, m.levelAdjust) << m.name;
        EXPECT_EQ(reader.activation, "gated") << m.name;
        EXPECT_EQ(reader.inputChannels, 1);
        EXPECT_EQ(reader.outputChannels, 1);
        EXPECT_EQ(reader.residualChannels, 10);
        EXPECT_EQ(reader.filterWidth, 3);
        EXPECT_EQ(reader.dilations, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));

        const auto document = juce::JSON::parse(juce::String(m.text));
        juce::StringArray keys;
        for (const auto& property : document.getDynamicObject()->getProperties())
            keys.add(property.name.toString());
        // The order of the keys matters as well as their names; the parsed object keeps them as
        // they stand in the text.
        EXPECT_EQ(keys.joinIntoString(","), "level_adjust,activation,output_channels,input_channels,"
                                            "residual_channels,filter_width,dilations,variables");

        const auto* entries = document["variables"].getArray();
        ASSERT_NE(entries, nullptr);
        ASSERT_EQ(entries->size(), static_cast<int>(expectedLayer.size())) << m.name;
        int values = 0;
        for (int e = 0; e < entries->size(); ++e)
        {
            const auto& entry = entries->getReference(e);
            juce::StringArray entryKeys;
            for (const auto& property : entry.getDynamicObject()->getProperties())
                entryKeys.add(property.name.toString());
            EXPECT_EQ(entryKeys.joinIntoString(","), "layer_idx,data,name") << m.name << " entry " << e;
            // Entries 0 and 1 carry -1, entries 2 to 41 go in fours to layers 0 to 9, and the last
            // two carry 10. Entry 41, for example, gives (41 - 2) / 4 = 9.
            EXPECT_EQ(static_cast<int>(entry["layer_idx"]), e < 2 ? -1 : e >= 42 ? 10 : (e - 2) / 4);
            EXPECT_EQ(entry["name"].toString().toStdString(), expectedLayer[static_cast<size_t>(e)].first);
            const auto* data = entry["data"].getArray();
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->size(), expectedLayer[static_cast<size_t>(e)].second) << m.name << " entry " << e;
            for (const auto& value : *data)
            {
                // A decimal string whose value is exactly a 32-bit float (strtod rounds correctly).
                ASSERT_TRUE(value.isString()) << m.name << " entry " << e;
                const double exact = std::strtod(value.toString().toRawUTF8(), nullptr);
                // Narrowing to float and back must change nothing: 0.5 passes, while 0.1 fails
                // because its nearest double is not a float. No weight is thus rounded when it is
                // stored as a float.
                ASSERT_EQ(static_cast<double>(static_cast<float>(exact)), exact) << value.toString();
                ++values;
            }
        }
        // The sum over the layout: 20 at the start, 10 x (600 + 20 + 100 + 10) = 7,300 in the
        // layers and 101 at the end.
        EXPECT_EQ(values, 7421) << m.name;
    }
}
