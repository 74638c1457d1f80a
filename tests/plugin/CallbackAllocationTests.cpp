// Shows that the audio callback allocates nothing once the plug-in runs a model (a built-in one or a
// capture), whatever the host's block lengths, the size it prepared for and the panel's state.
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(CallbackAllocations, TheAudioCallbackAllocatesNothingOnceAModelRunsWhateverSizeWasPrepared)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::Random random(11);
    // Longer and shorter than the 256 prepared, odd, and a single sample. The buffers are filled
    // before counting starts, as making them allocates.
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
        // Without this a fallback to the other kind of model would leave one of the two paths
        // uncounted and the test still passing.
        ASSERT_EQ(processor.getModelPlayer().playsCapture(), model != juce::File());
        processor.setCleanGain(12.0f);
        processor.setEqualiser(3.0f, -2.0f, 1.0f, 4.0f);

        AllocationCounter::start();
        // Changes the channel, then the power, then both at once. The changes fall inside the
        // counted stretch, so applyPanel on this thread is held to no allocation as well.
        for (const auto& [channel, power] : {std::pair{1, 1}, {0, 1}, {0, 0}, {1, 1}})
        {
            auto settings = processor.panelSettings();
            settings.ampChannel = channel;
            settings.ampState = power;
            processor.applyPanel(settings);
            // The blocks are not refilled: each round takes as input what the round before left in
            // them.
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
        // The first state is taken before this change, so the two differ in channel and in model,
        // and each restore after the first has to swap both.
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
            // Rounds 0 to 5 alternate the states, so the last restores states[1], the capture,
            // which the final check expects to be playing.
            for (int round = 0; round < 6; ++round)
            {
                const auto& state = states[static_cast<size_t>(round % 2)];
                processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            restored = true;
        });

    // As the framework's wrappers call the callback: inside its lock, and not while suspended.
    AllocationCounter::start();
    // The zero expected rests on the counter covering this thread alone, as the host thread
    // allocates while it restores.
    long blocks = 0;
    while (!restored.load())
    {
        // Held for one block at a time, so that a restore waiting for the lock can get in between
        // two blocks.
        const juce::ScopedLock lock(processor.getCallbackLock());
        if (!processor.isSuspended())
        {
            block.clear();
            block.setSample(0, 0, 0.5f);
            processor.processBlock(block, midi);
            ++blocks;
        }
    }
    // Stopped before join and the checks, so that only the callback loop is counted. The processor
    // is asked for its model after join, when no other thread changes it.
    const long allocations = AllocationCounter::stop();
    host.join();
    EXPECT_EQ(allocations, 0) << "over " << blocks << " blocks";
    // No block played would also mean no allocation.
    EXPECT_GT(blocks, 0);
    EXPECT_TRUE(processor.getModelPlayer().playsCapture()) << "the last project restored plays";
}

TEST(CallbackAllocations, TheAudioCallbackAllocatesNothingWithAStereoCabinetAtARateThatResamples)
{
    const auto cabinet = juce::File::createTempFile(".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(cabinet), 48000.0, 2, 32, {}, 0));
        // Half a second at 48 kHz; the decay below ends at exp(-9.6), about 7e-5.
        std::vector<float> left(24000), right(24000);
        juce::Random random(5);
        for (size_t i = 0; i < left.size(); ++i)
        {
            const auto decay = std::exp(-0.0004f * static_cast<float>(i));
            left[i] = decay * (random.nextFloat() - 0.5f);
            right[i] = decay * (random.nextFloat() - 0.5f);
        }
        const float* channels[] = {left.data(), right.data()};
        ASSERT_TRUE(writer->writeFromFloatArrays(channels, 2, static_cast<int>(left.size())));
    }
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 256); // the built-in model's 44.1 kHz behind the rate bridge
    ASSERT_TRUE(processor.loadCabinetFile(cabinet).wasOk());
    // Latency above zero shows that the rate bridge is in use.
    ASSERT_GT(processor.getLatencySamples(), 0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 256);
    const auto play = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 256; ++i)
                block.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(b * 256 + i)));
            processor.processBlock(block, midi);
        }
    };
    play(16); // past the crossfade onto the cabinet
    AllocationCounter::start();
    // 51200 samples, more than twice the cabinet's 24000, so that the whole length of the response
    // has had its turn within the counted stretch.
    play(200);
    EXPECT_EQ(AllocationCounter::stop(), 0);
    cabinet.deleteFile();
}
