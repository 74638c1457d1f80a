// Shows that the bridge allocates nothing once prepared, at rates that resample (exactly or through the
// interpolating converter) and at equal ones, for mono and stereo chains, whatever the host's block lengths,
// longer than prepared too.
#include "rate/RateBridge.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

TEST(RateBridgeAllocations, ProcessAllocatesNothingOncePrepared)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::Random random(7);
    for (const int length : {64, 256, 1, 1000, 255, 512, 4096})
    {
        auto& block = blocks.emplace_back(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                block.setSample(c, i, random.nextFloat() - 0.5f);
    }
    const auto chain = [](juce::AudioBuffer<float>& block)
    {
        block.applyGain(0, 0, block.getNumSamples(), 0.5f);
        if (block.getNumChannels() > 1)
            block.copyFrom(1, 0, block, 0, 0, block.getNumSamples());
    };
    for (const auto& [host, model] : {std::pair{48000.0, 44100.0},
                                      {44100.0, 48000.0},
                                      {192000.0, 44100.0},
                                      {44056.0, 48000.0},
                                      {48000.0, 48000.0}})
        for (const int outputs : {1, 2})
        {
            RateBridge bridge;
            ASSERT_TRUE(bridge.prepare(host, model, 256, outputs).wasOk());
            AllocationCounter::start();
            for (int round = 0; round < 3; ++round)
                for (auto& block : blocks)
                    bridge.process(block, chain);
            EXPECT_EQ(AllocationCounter::stop(), 0)
                << host << " Hz to " << model << " Hz, " << outputs << " outputs";
        }
}
