#pragma once

#include <string>
#include <vector>

/** The shape of one layer array of a captured amplifier's network (the layer-array WaveNet of `.nam`
    files): a 1x1 rechannel from inputSize to channels without bias; per dilation a layer (a dilated
    convolution of kernelSize taps from channels to channels, or to twice as many when gated, with bias,
    plus a 1x1 mixin of the network's input from conditionSize channels without bias; the activation;
    a 1x1 convolution from channels to channels with bias, added to the layer's input); the activated
    channels summed over the layers into the array's head, and a 1x1 head rechannel from channels to
    headSize, with bias when headBias is set. */
struct LayerArrayConfig
{
    int inputSize = 1;
    int conditionSize = 1;
    int headSize = 1;
    int channels = 1;
    int kernelSize = 1;
    std::vector<int> dilations;
    /** As the files name it: "Tanh", "Hardtanh", "ReLU", "LeakyReLU" or "Sigmoid". */
    std::string activation;
    bool gated = false;
    bool headBias = false;
};
