// Shows that the audio callback allocates nothing once the plug-in runs a model (a built-in one or a
// capture), whatever the host's block lengths, the size it prepared for and the panel's state.
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(CallbackAllocations, TheAudioCallbackAllocatesNothingOnceAModelRunsWhateverSizeWasPrepared)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::Random random(11);
    for (const int length : {64, 256, 1, 1000, 255, 512, 4096})
    {
        auto& block = blocks.emplace_back(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                block.setSample(c, i, random.nextFloat() - 0.5f);
    }
    juce::MidiBuffer midi;

    const auto capture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam");
    // 1: a host that declares single samples and then sends far longer blocks.
    for (const auto& [prepared, model] :
         {std::pair{256, juce::File()}, {1, juce::File()}, {256, capture}, {1, capture}})
    {
        RoziVudIrAudioProcessor processor;
        processor.prepareToPlay(48000.0, prepared);
        const auto loaded =
            model == juce::File() ? processor.loadBuiltInModel() : processor.loadToneFile(model);
        ASSERT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
        ASSERT_EQ(processor.getModelPlayer().playsCapture(), model != juce::File());
        processor.setCleanGain(12.0f);
        processor.setEqualiser(3.0f, -2.0f, 1.0f, 4.0f);

        AllocationCounter::start();
        for (const auto& [channel, power] : {std::pair{1, 1}, {0, 1}, {0, 0}, {1, 1}})
        {
            auto settings = processor.panelSettings();
            settings.ampChannel = channel;
            settings.ampState = power;
            processor.applyPanel(settings);
            for (auto& block : blocks)
                processor.processBlock(block, midi);
        }
        EXPECT_EQ(AllocationCounter::stop(), 0)
            << "prepared for " << prepared << ", " << (model == juce::File() ? "built-in model" : "capture");
    }
}

TEST(CallbackAllocations, TheAudioCallbackAllocatesNothingWhileAnotherThreadRestoresProjects)
{
    // Two projects, one playing a capture on the lead channel and one the built-in clean model.
    std::vector<juce::MemoryBlock> states(2);
    {
        RoziVudIrAudioProcessor saved;
        saved.getStateInformation(states[0]);
        saved.switchChannel();
        ASSERT_TRUE(
            saved.loadToneFile(juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam")).wasOk());
        saved.getStateInformation(states[1]);
    }

    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    std::atomic<bool> restored{false};
    std::thread host(
        [&]
        {
            for (int round = 0; round < 6; ++round)
            {
                const auto& state = states[static_cast<size_t>(round % 2)];
                processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            restored = true;
        });

    // As the framework's wrappers call the callback: inside its lock, and not while suspended.
    AllocationCounter::start();
    long blocks = 0;
    while (!restored.load())
    {
        const juce::ScopedLock lock(processor.getCallbackLock());
        if (!processor.isSuspended())
        {
            block.clear();
            block.setSample(0, 0, 0.5f);
            processor.processBlock(block, midi);
            ++blocks;
        }
    }
    const long allocations = AllocationCounter::stop();
    host.join();
    EXPECT_EQ(allocations, 0) << "over " << blocks << " blocks";
    EXPECT_GT(blocks, 0);
    EXPECT_TRUE(processor.getModelPlayer().playsCapture()) << "the last project restored plays";
}
