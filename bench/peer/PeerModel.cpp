// Built twice, once into each of the library's two shared objects; KORVALIN_PEER_LOAD names this build's
// factory.
#include "PeerModel.h"

#include "NAM/activations.h"
#include "NAM/dsp.h"
#include "NAM/get_dsp.h"
#include "NAM/slimmable.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace
{
// Adapts a model of the library to plain float samples processed in place. The constructor loads
// and settles the model and sizes the two sample buffers; process then copies through them,
// converting each sample to the library's type and back. A load that fails a check throws, so an
// object that exists holds a mono model.
class LoadedModel : public PeerModel
{
  public:
    LoadedModel(const std::string& file, int maxBlock, std::optional<double> size, bool fastTanh, bool asText)
    {
        // The switch is library-wide, not per model, so it is set either way on each load;
        // otherwise a load would inherit the choice of the one before.
        if (fastTanh)
            nam::activations::Activation::enable_fast_tanh();
        else
            nam::activations::Activation::disable_fast_tanh();
        model =
            asText ? nam::get_dsp(nlohmann::json::parse(file)) : nam::get_dsp(std::filesystem::path(file));
        // process passes one channel pointer each way, so a model with more channels would read
        // past the end of those arrays.
        if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1)
            throw std::runtime_error("not mono in and mono out");
        if (size)
        {
            auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
            if (slimmable == nullptr)
                throw std::runtime_error("a size value for a model that is not slimmable");
            // Done before Reset so that the network settled there is the one that will play.
            slimmable->SetSlimmableSize(*size);
        }
        const double rate = model->GetExpectedSampleRate();
        model->Reset(rate > 0.0 ? rate : 48000.0, maxBlock);
        // process does not check numSamples, so these lengths are the limit its caller must keep
        // to.
        input.resize(static_cast<std::size_t>(maxBlock));
        output.resize(static_cast<std::size_t>(maxBlock));
    }

    void process(float* samples, int numSamples) override
    {
        // Separate input and output: the library's partitioned-FFT Linear reads each input sample after it
        // has written that sample's output, so in place it would read its own output.
        for (int n = 0; n < numSamples; ++n)
            input[static_cast<std::size_t>(n)] = static_cast<NAM_SAMPLE>(samples[n]);
        NAM_SAMPLE* in[] = {input.data()};
        NAM_SAMPLE* out[] = {output.data()};
        model->process(in, out, numSamples);
        for (int n = 0; n < numSamples; ++n)
            samples[n] = static_cast<float>(output[static_cast<std::size_t>(n)]);
    }

    int settleSamples() const override { return model->GetPrewarmSamples(); }

  private:
    std::unique_ptr<nam::DSP> model;
    std::vector<NAM_SAMPLE> input, output;
};
} // namespace

std::unique_ptr<PeerModel> KORVALIN_PEER_LOAD(const std::string& file, int maxBlock,
                                              std::optional<double> size, bool fastTanh, bool asText)
{
    return std::make_unique<LoadedModel>(file, maxBlock, size, fastTanh, asText);
}
