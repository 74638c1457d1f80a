// Loads the built Korvalin LV2 bundle through lilv, the library LV2 hosts such as jalv and Ardour load
// plug-ins with, and plays and saves it as they do, never making its UI.
#include "Lv2Instance.h"
#include "Lv2World.h"

#include "support/OfflineRender.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const std::string pluginUri = "https://tessarin.invalid/plugins/korvalin";
constexpr double rate = 44100.0;
constexpr std::uint32_t blockLength = 512;

// The built bundle's folder, where hosts find it, then Debian's, which holds LV2's own vocabularies.
std::string searchPath()
{
    return juce::File(KORVALIN_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() +
           ":/usr/lib/lv2";
}

// A saved block as the framework's LV2 wrapper keeps it: one string property, the block in the
// framework's own base64 form, in a preset that applies to the plug-in (as lilv_state_to_string writes).
std::string presetOf(const juce::MemoryBlock& block)
{
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "<urn:korvalin:test-state>\n"
           "\ta pset:Preset ;\n"
           "\tlv2:appliesTo <" +
           pluginUri + "> ;\n\tstate:state [ <" + pluginUri + ":StateString> \"" +
           block.toBase64Encoding().toStdString() + "\" ] .\n";
}

float peakOf(const float* samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}
} // namespace

TEST(Lv2Host, PlaysTheBuiltInCleanModelFromItsFirstRunAsKorvalinRenderDoes)
{
    Lv2World world(searchPath(), pluginUri);
    Lv2Instance korvalin(world, rate, blockLength);
    const auto guitar = offline::guitarLike(32 * static_cast<int>(blockLength), rate);
    const auto heard = korvalin.play(guitar);
    EXPECT_EQ(heard[0], heard[1]);

    const auto expected = offline::rendered(KORVALIN_RENDER_PATH, guitar, rate);
    ASSERT_EQ(heard[0].size(), expected.size());
    EXPECT_GT(peakOf(heard[0].data(), blockLength), 0.01f) << "the first run is silent";
    EXPECT_EQ(heard[0], expected);
}

TEST(Lv2Host, AStateSavedThroughLilvRestoresTheSameAmpIntoANewInstanceAlsoWithTheCaptureGone)
{
    // The lead channel at gain 14 dB and master -6 dB with a capture, as the plug-in saves it.
    const auto folder = juce::File::createTempFile("korvalin-lv2-state");
    folder.createDirectory();
    const auto capture = folder.getChildFile("my amp.nam"), saved = folder.getChildFile("amp.state");
    ASSERT_TRUE(juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam").copyFileTo(capture));
    juce::ChildProcess render;
    ASSERT_TRUE(render.start(juce::StringArray{KORVALIN_RENDER_PATH, "--save-state", saved.getFullPathName(),
                                               "--channel", "lead", "--lead-gain", "14", "--master", "-6",
                                               "--model", capture.getFullPathName()}));
    const auto messages = render.readAllProcessOutput();
    ASSERT_EQ(render.getExitCode(), 0u) << messages;
    juce::MemoryBlock block;
    ASSERT_TRUE(saved.loadFileAsData(block));

    // At the capture's own rate, where no conversion of rates stands between the plug-in and the render.
    constexpr double captureRate = 48000.0;
    Lv2World world(searchPath(), pluginUri);
    const auto guitar = offline::guitarLike(24 * static_cast<int>(blockLength), captureRate);
    Lv2Instance first(world, captureRate, blockLength);
    first.restore(*world.stateFromText(presetOf(block)));
    const auto expected = first.play(guitar);
    EXPECT_EQ(expected[0], expected[1]);
    EXPECT_EQ(expected[0], offline::rendered(KORVALIN_RENDER_PATH, guitar, captureRate,
                                             {"--state", saved.getFullPathName()}))
        << "the instance plays the saved amp as korvalin-render does";

    // Saved as a host saves it, kept in memory and written to a state bundle that is read back.
    const Lv2State again = first.save();
    ASSERT_NE(again, nullptr);
    const auto bundle = folder.getChildFile("korvalin.lv2");
    world.save(*again, bundle.getFullPathName().toStdString(), "state.ttl");
    const Lv2State reopened =
        world.stateFromFile(bundle.getChildFile("state.ttl").getFullPathName().toStdString());

    Lv2Instance second(world, captureRate, blockLength);
    second.restore(*again);
    EXPECT_EQ(second.play(guitar), expected);

    ASSERT_TRUE(capture.deleteFile());
    Lv2Instance third(world, captureRate, blockLength);
    third.restore(*reopened);
    EXPECT_EQ(third.play(guitar), expected) << "the capture plays from the saved state";

    // Not the built-in clean channel at the defaults: the state carried the capture and the knobs.
    Lv2Instance plain(world, captureRate, blockLength);
    EXPECT_NE(plain.play(guitar), expected);
    folder.deleteRecursively();
}
