/*
 * Runs a stack of dilated causal convolutions on planar buffers, where channel c of a block starts
 * at c * samples. WaveNet passes the block through the input layer, then through the stacked
 * layers, each adding its result to its own input and leaving its activation in a skip area, from
 * which the output layer computes the result. Layers work in place, and WaveNet saves what they
 * overwrite. The history lives in the rings of the convolutions, so consecutive process calls
 * continue one stream and the variables should be set before the first.
 */
#pragma once

// The network written plainly, one sample at a time: a transposed matrix-vector product per tap with an
// explicit ring of frames, the scalar expf and tanhf. The engine's output is checked against it, and the
// benchmark measures the engine against it.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace reference
{
// Both names need twice the convolution outputs, so this decides buffer and kernel sizes as well
// as the activation.
inline bool isGated(const std::string& name)
{
    return name == "gated" || name == "softgated";
}

inline float sigmoid(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}

inline float softsign(float x)
{
    return x / (std::fabs(x) + 1.0f);
}

// Works in place. For a gated name the channel count includes the gates and must be even: the
// results land in the first half of the channels, and the second half keeps its old values, which
// later steps ignore.
inline void activate(const std::string& name, float* data, int channels, int samples)
{
    if (isGated(name))
    {
        const int half = channels / 2;
        for (int c = 0; c < half; ++c)
            for (int t = 0; t < samples; ++t)
            {
                // Both halves are read before the first is overwritten. Channel c pairs with
                // channel c + half, so of 20 channels, 3 pairs with 13.
                const float a = data[c * samples + t];
                const float b = data[(c + half) * samples + t];
                data[c * samples + t] =
                    name == "gated" ? sigmoid(b) * std::tanh(a) : softsign(a) * softsign(b);
            }
        return;
    }
    // The remaining activations treat values one by one, so the channel layout plays no part.
    // "linear" leaves them unchanged, and an unknown name throws at the first value.
    for (int k = 0; k < channels * samples; ++k)
    {
        float& x = data[k];
        if (name == "tanh")
            x = std::tanh(x);
        else if (name == "sigmoid")
            x = sigmoid(x);
        else if (name == "relu")
            x = x < 0.0f ? 0.0f : x;
        else if (name == "softsign")
            x = softsign(x);
        else if (name != "linear")
            throw std::invalid_argument("unknown activation " + name);
    }
}

// A causal dilated convolution with its own history. The ring holds (filterWidth - 1) * spacing +
// 1 input frames, exactly the reach of the oldest tap: 9 frames for 3 taps with a spacing of 4. It
// starts as silence, and with a single tap it shrinks to one frame.
class Convolution
{
  public:
    Convolution(int inChannels, int outChannels, int filterWidth, int spacing)
        : kernel(static_cast<std::size_t>(filterWidth), Eigen::MatrixXf::Zero(inChannels, outChannels)),
          bias(Eigen::VectorXf::Zero(outChannels)),
          memory(static_cast<std::size_t>((filterWidth - 1) * spacing + 1),
                 Eigen::VectorXf::Zero(inChannels)),
          accumulator(outChannels), dilation(spacing)
    {
    }

    // Takes weights by tap, then input, then output. Missing values become zero, surplus ones are
    // ignored, and so is an unknown name. The history is left alone.
    void setVariable(const std::vector<float>& data, const std::string& name)
    {
        const auto width = static_cast<int>(kernel.size());
        const auto inputs = static_cast<int>(kernel[0].rows());
        const auto outputs = static_cast<int>(bias.size());
        std::size_t e = 0;
        if (name == "W")
        {
            // The data begins with the oldest tap while kernel[0] is the newest, hence the
            // reversed index: with 3 taps, the first block of values goes to kernel[2].
            for (int t = 0; t < width; ++t)
                for (int i = 0; i < inputs; ++i)
                    for (int o = 0; o < outputs; ++o, ++e)
                        kernel[static_cast<std::size_t>(width - 1 - t)](i, o) =
                            e < data.size() ? data[e] : 0.0f;
        }
        else if (name == "b")
        {
            for (int o = 0; o < outputs; ++o)
                bias[o] =
                    static_cast<std::size_t>(o) < data.size() ? data[static_cast<std::size_t>(o)] : 0.0f;
        }
    }

    // Computes one frame in place, so the buffer needs rows for the larger of the input and output
    // channel counts.
    void processSample(float* data, int t, int samples)
    {
        const auto frames = static_cast<int>(memory.size());
        // The input frame is copied into the ring before the outputs are written, since they go to
        // the same positions in the buffer.
        auto& current = memory[static_cast<std::size_t>(position)];
        for (int i = 0; i < current.size(); ++i)
            current[i] = data[t + i * samples];
        accumulator.setZero();
        for (std::size_t d = 0; d < kernel.size(); ++d)
        {
            // The remainder of a negative number is negative or zero in C++. With 9 frames,
            // position 1 and a dilation of 4, tap 1 gives -3, which becomes slot 6. One correction
            // is enough because the remainder is above -frames.
            int slot = (position - static_cast<int>(d) * dilation) % frames;
            if (slot < 0)
                slot += frames;
            accumulator.noalias() += kernel[d].transpose() * memory[static_cast<std::size_t>(slot)];
        }
        accumulator = bias + accumulator;
        for (int o = 0; o < accumulator.size(); ++o)
            data[t + o * samples] = accumulator[o];
        // The next slot holds the oldest frame, which no tap needs any more, so the next input can
        // replace it.
        position = (position + 1) % frames;
    }

    void process(float* data, int samples)
    {
        for (int t = 0; t < samples; ++t)
            processSample(data, t, samples);
    }

    // Counts the gates too, so for a gated layer it is twice the number of channels that leave the
    // activation.
    int outChannels() const { return static_cast<int>(bias.size()); }

  private:
    std::vector<Eigen::MatrixXf> kernel;
    Eigen::VectorXf bias;
    std::vector<Eigen::VectorXf> memory;
    Eigen::VectorXf accumulator;
    int position = 0;
    int dilation;
};

// One step of the network: dilated convolution, activation, an optional copy to the skip area and
// an optional 1x1 output convolution, all in the caller's buffer. The input and output layers use
// the same class with a single tap, "linear" and no output convolution.
class Layer
{
  public:
    Layer(int inChannels, int outChannels, int filterWidth, int dilation, bool withOutputConv,
          std::string name)
        : conv(inChannels, isGated(name) ? 2 * outChannels : outChannels, filterWidth, dilation),
          outConv(outChannels, outChannels, 1, 1), useOutputConv(withOutputConv), activation(std::move(name))
    {
    }

    // The plain names serve the input and output layers and the suffixed ones the stacked layers,
    // but both reach the same convolution. Other names are ignored.
    void setVariable(const std::vector<float>& data, const std::string& name)
    {
        if (name == "W_conv" || name == "W")
            conv.setVariable(data, "W");
        else if (name == "b_conv" || name == "b")
            conv.setVariable(data, "b");
        else if (name == "W_out")
            outConv.setVariable(data, "W");
        else if (name == "b_out")
            outConv.setVariable(data, "b");
    }

    // The buffer must have room for the convolution's outputs, gates included. A null skip pointer
    // means that the activation is not wanted separately.
    void process(float* data, float* skip, int samples)
    {
        conv.process(data, samples);
        activate(activation, data, conv.outChannels(), samples);
        if (skip != nullptr)
        {
            // The copy is taken before the output convolution overwrites the activation, and
            // leaves out the gate half.
            const int skipChannels = isGated(activation) ? conv.outChannels() / 2 : conv.outChannels();
            std::copy(data, data + skipChannels * samples, skip);
        }
        if (useOutputConv)
            outConv.process(data, samples);
    }

  private:
    Convolution conv;
    Convolution outConv;
    bool useOutputConv;
    std::string activation;
};

/** The whole network, configured once for a shape; blocks of any length, work areas allocated as needed. */
class WaveNet
{
  public:
    // The output layer's input count is the number of dilations times the residual channels,
    // because the skip outputs are placed side by side and not summed.
    WaveNet(int inputs, int outputs, int residual, int filterWidth, const std::string& activation,
            const std::vector<int>& dilations)
        : inputLayer(inputs, residual, 1, 1, false, "linear"),
          outputLayer(static_cast<int>(dilations.size()) * residual, outputs, 1, 1, false, "linear"),
          inputChannels(inputs), outputChannels(outputs), residualChannels(residual),
          convOutChannels(isGated(activation) ? 2 * residual : residual),
          skipChannels(static_cast<int>(dilations.size()) * residual)
    {
        for (const int dilation : dilations)
            layers.emplace_back(residual, residual, filterWidth, dilation, true, activation);
    }

    // A negative index selects the input layer, and one past the last stacked layer, or higher,
    // selects the output layer. With 10 dilations, 0 to 9 are the stack and 10 is the output.
    void setVariable(const std::vector<float>& data, int layerIndex, const std::string& name)
    {
        if (layerIndex < 0)
            inputLayer.setVariable(data, name);
        else if (static_cast<std::size_t>(layerIndex) < layers.size())
            layers[static_cast<std::size_t>(layerIndex)].setVariable(data, name);
        else
            outputLayer.setVariable(data, name);
    }

    void process(const float* const* inputs, float* const* outputs, int samples)
    {
        // Sized for the widest stage of a stacked layer. As the input layer and the output layer
        // also work in place, the inputs must fit in convOutChannels rows and the outputs in
        // skipChannels rows.
        convData.assign(static_cast<std::size_t>(convOutChannels * samples), 0.0f);
        skipData.assign(static_cast<std::size_t>(skipChannels * samples), 0.0f);
        residualData.resize(static_cast<std::size_t>(residualChannels * samples));
        for (int i = 0; i < inputChannels; ++i)
            std::copy(inputs[i], inputs[i] + samples, convData.data() + i * samples);
        inputLayer.process(convData.data(), nullptr, samples);
        // The number of values in one layer's residual channels, which is also the size of its
        // part of the skip area.
        const int count = residualChannels * samples;
        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            // The layer overwrites its input, so it is saved first for the addition below. Gate
            // rows are left out, as they are not part of the residual stream.
            std::copy(convData.data(), convData.data() + count, residualData.data());
            // Layer l writes its skip output at l * count, the channel order in which the output
            // layer's weights expect it.
            layers[l].process(convData.data(), skipData.data() + static_cast<int>(l) * count, samples);
            for (int k = 0; k < count; ++k)
                convData[static_cast<std::size_t>(k)] =
                    residualData[static_cast<std::size_t>(k)] + convData[static_cast<std::size_t>(k)];
        }
        outputLayer.process(skipData.data(), nullptr, samples);
        for (int o = 0; o < outputChannels; ++o)
            std::copy(skipData.data() + o * samples, skipData.data() + (o + 1) * samples, outputs[o]);
    }

  private:
    Layer inputLayer;
    Layer outputLayer;
    std::vector<Layer> layers;
    int inputChannels;
    int outputChannels;
    int residualChannels;
    int convOutChannels;
    int skipChannels;
    std::vector<float> convData;
    std::vector<float> skipData;
    std::vector<float> residualData;
};
} // namespace reference
