// Shows that a prepared network allocates nothing whatever the block lengths.
#include "LayerArrayFixtures.h"
#include "LayerArrayModel.h"
#include "ModelFixtures.h"
#include "WaveNetModel.h"
#include "support/AllocationCounter.h"
#include "support/KernelSetTesting.h"

#include <gtest/gtest.h>

namespace
{
using WaveNetModelAllocationsOnEachKernelSet = kernelsets::OnEachKernelSet;

// The network is prepared for 256 samples before the model is loaded, so whatever storage the
// model needs has to be obtained by the end of the load. Blocks of 1000, 3000 and 4096 then exceed
// the prepared length and still have to be handled without new storage.
TEST_P(WaveNetModelAllocationsOnEachKernelSet,
       APreparedNetworkAllocatesNothingWhileProcessingBlocksOfAnyLength)
{
    const std::vector<float> guitar = fixtures::pluckedGuitar(20000, 3u);
    {
        WaveNetModel network("linear", {1}, kernels());
        network.prepare(256);
        fixtures::load(network, fixtures::randomModel(fixtures::builtInShape(), 1u));
        std::vector<float> buffer = guitar;

        // Counting begins after the copy of the guitar and the load, which may allocate; a vector
        // created below this line would count against the network.
        AllocationCounter::start();
        std::size_t start = 0;
        // These lengths add up to 8679 samples, which stays inside the 20000 of the buffer. Adding
        // a length means keeping that sum below the buffer's size, since nothing checks `start`.
        for (const int length : {64, 256, 1, 1000, 3000, 255, 4096, 7})
        {
            float* channels[] = {buffer.data() + start};
            network.process(channels, channels, length);
            start += static_cast<std::size_t>(length);
        }
        EXPECT_EQ(AllocationCounter::stop(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, WaveNetModelAllocationsOnEachKernelSet, kernelsets::all(),
                         kernelsets::name);

using LayerArrayModelAllocationsOnEachKernelSet = kernelsets::OnEachKernelSet;

TEST_P(LayerArrayModelAllocationsOnEachKernelSet, ALoadedCaptureAllocatesNothingWhileProcessingOrMoving)
{
    const std::vector<float> guitar = fixtures::pluckedGuitar(20000, 3u);
    const std::vector<LayerArrayConfig> arrays = fixtures::trainerSize("standard");
    const std::vector<float> weights = fixtures::randomWeights(arrays, 2u);
    // With 0 the call to prepare is skipped, so setParams alone has to leave the network ready for
    // every length below.
    for (const int prepared : {0, 64})
    {
        LayerArrayModel network(kernels());
        if (prepared > 0)
            network.prepare(prepared);
        network.setParams(arrays, weights);
        network.foldGains(3.0f, 0.25f);
        // This network gets no parameters before it is processed, so the empty state is held to
        // the same rule.
        LayerArrayModel other(kernels());
        std::vector<float> buffer = guitar;
        std::vector<float> output(guitar.size());

        AllocationCounter::start();
        std::size_t start = 0;
        for (const int length : {64, 256, 1, 1000, 3000, 255, 4096, 7})
        {
            network.process(buffer.data() + start, buffer.data() + start, length);
            other.process(buffer.data() + start, output.data() + start, length);
            start += static_cast<std::size_t>(length);
        }
        // The processor swaps a settled network in while processing is suspended.
        LayerArrayModel moved(std::move(network));
        // Both the move construction and the move assignment lie inside the counted stretch, so
        // copying the weights in either would fail the test.
        other = std::move(moved);
        other.process(buffer.data() + start, output.data(), 500);
        EXPECT_EQ(AllocationCounter::stop(), 0) << "prepared for " << prepared;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, LayerArrayModelAllocationsOnEachKernelSet, kernelsets::all(),
                         kernelsets::name);

TEST(WaveNetModelAllocations, TheCounterSeesTheAllocationsOfStandardAndEigenContainers)
{
    // Guards the test above against a counter that misses what the engine allocates with.
    for (const bool eigen : {false, true})
    {
        // The vector takes its storage through operator new, while Eigen by default uses a
        // function of the malloc family. A counter that hooks just one of the two fails one of the
        // passes.
        AllocationCounter::start();
        if (eigen)
        {
            Eigen::MatrixXf matrix(10, 10);
            matrix.setZero();
        }
        else
        {
            std::vector<float> vector(100, 0.0f);
            EXPECT_EQ(vector.size(), 100u);
        }
        EXPECT_GT(AllocationCounter::stop(), 0) << (eigen ? "Eigen" : "std::vector");
    }
}
} // namespace
