// Audio callbacks the way the plug-in wrappers make them, on their own thread, while the message thread
// loads models over and over. Run under ThreadSanitizer too.
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

TEST(ModelSwapping, AudioKeepsFlowingWhileModelsAreLoadedOverAndOver)
{
    constexpr int blockSize = 256;
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, blockSize);
    const auto goodFile =
        testmodels::writeTemporaryFile("stress-good.json", testmodels::linearChain(0.5f, 0, 1, 0, 1, 0));
    const auto refusedFile =
        testmodels::writeTemporaryFile("stress-refused.json", "{\"activation\": 7, \"dilations\": [1]");
    // Loads, but its output overflows the float range: such blocks must reach the host as silence.
    const auto explodingFile = testmodels::writeTemporaryFile(
        "stress-exploding.json", testmodels::identity().replace("\"data\":[1.000000000]", "\"data\":[1e30]"));
    const auto notAFile = testmodels::temporaryFolder().getChildFile("stress-fifo.json");
    notAFile.deleteFile();
    ASSERT_EQ(::mkfifo(notAFile.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> done{false};
    std::atomic<int> callbacks{0}, nonFinite{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            for (int block = 0; !done.load(); ++block)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto value = static_cast<float>(0.4 * std::sin(0.05 * (block * blockSize + i)));
                    buffer.setSample(0, i, value);
                    buffer.setSample(1, i, value);
                }
                // Now and then a host hands over a NaN or a sample at the top of the float range.
                if (block % 7 == 3)
                    buffer.setSample(block % 2, block % blockSize,
                                     block % 14 == 3 ? std::numeric_limits<float>::quiet_NaN() : 3.0e38f);
                {
                    // As the wrappers do: the callback lock around the call, cleared output while suspended.
                    const juce::ScopedLock lock(processor.getCallbackLock());
                    if (processor.isSuspended())
                        buffer.clear();
                    else
                        processor.processBlock(buffer, midi);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite(buffer.getSample(c, i)))
                            ++nonFinite;
                ++callbacks;
            }
        });

    const auto capture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/gated.nam");
    for (int load = 0; load < 500; ++load)
    {
        switch (load % 7)
        {
            case 0:
            case 1:
            {
                auto settings = processor.panelSettings();
                settings.ampChannel = load % 2;
                processor.applyPanel(settings);
            }
                EXPECT_TRUE(processor.loadBuiltInModel().wasOk());
                break;
            case 2:
                EXPECT_TRUE(processor.loadToneFile(goodFile).wasOk());
                break;
            case 3:
                EXPECT_TRUE(processor.loadToneFile(explodingFile).wasOk());
                break;
            case 4:
                EXPECT_TRUE(processor.loadToneFile(notAFile).failed());
                break;
            case 5:
                EXPECT_TRUE(processor.loadToneFile(capture).wasOk());
                break;
            default:
                EXPECT_TRUE(processor.loadToneFile(refusedFile).failed());
        }
        processor.setEqualiser(static_cast<float>(load % 9 - 4), 1.0f, -1.0f, 2.0f);
        processor.setCleanGain(static_cast<float>(load % 20));
    }
    done = true;
    audio.join();

    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GT(callbacks.load(), 0);
    EXPECT_FALSE(processor.isSuspended());
}
