// Audio callbacks the way the plug-in wrappers make them, on their own thread, while the message thread
// loads models over and over. Run under ThreadSanitizer too.
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

    for (int load = 0; load < 500; ++load)
    {
        switch (load % 4)
        {
            case 0:
            case 1:
                processor.ampChannel = load % 2;
                EXPECT_TRUE(processor.loadBuiltInModel().wasOk());
                break;
            case 2:
                EXPECT_TRUE(processor.loadToneFile(goodFile).wasOk());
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
