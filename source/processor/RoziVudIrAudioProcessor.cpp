#include "RoziVudIrAudioProcessor.h"

#include "../editor/RoziVudIrAudioProcessorEditor.h"
#include "../model/ModelReader.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

RoziVudIrAudioProcessor::RoziVudIrAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    network.prepare(preparedRunLength);
}

RoziVudIrAudioProcessor::~RoziVudIrAudioProcessor() = default;

const juce::String RoziVudIrAudioProcessor::getName() const
{
    return "Korvalin";
}

void RoziVudIrAudioProcessor::prepareToPlay(double, int maximumExpectedSamplesPerBlock)
{
    preparedRunLength = std::max(maximumExpectedSamplesPerBlock, shortestRun);
    network.prepare(preparedRunLength);
    capture.prepare(preparedRunLength);
}

void RoziVudIrAudioProcessor::releaseResources() {}

void RoziVudIrAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (ampState.load(std::memory_order_relaxed) == 1)
        processSignalChain(buffer);

    const int numSamples = buffer.getNumSamples();
    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
}

void RoziVudIrAudioProcessor::processSignalChain(juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    jassert(getTotalNumInputChannels() <= FourBandEq::maxChannels);
    equaliser.process(buffer, numSamples, getTotalNumInputChannels());

    const bool clean = ampChannel.load(std::memory_order_relaxed) == 1;
    buffer.applyGain(0, numSamples,
                     clean ? cleanGainLinear.load(std::memory_order_relaxed)
                           : leadGainLinear.load(std::memory_order_relaxed));

    // A load refuses a model that needs more channels than the layout has, but the host may change the
    // layout afterwards: a model that reads or writes more channels than the buffer holds would reach
    // past its channel array, and is silent here instead. A capture is mono in and out.
    const int numChannels = buffer.getNumChannels();
    if (playingCapture && numChannels > 0)
        capture.process(buffer.getReadPointer(0), buffer.getWritePointer(0), numSamples);
    else if (!playingCapture && network.getInputChannels() <= numChannels &&
             network.getOutputChannels() <= numChannels)
    {
        float* const* channels = buffer.getArrayOfWritePointers();
        network.process(channels, channels, numSamples);
    }
    else
        buffer.clear();

    buffer.applyGain(0, numSamples, masterLinear.load(std::memory_order_relaxed));
    // A capture is played at its own level: the file's level factor is our format's alone.
    if (!playingCapture && network.levelAdjust != 0.0f)
        buffer.applyGain(0, numSamples, network.levelAdjust);

    // Channel 0 is what every output channel gets. A model that explodes, or input at the end of the float
    // range, would hand the host infinities or NaNs, which can silence a whole mix: such a block goes out
    // as silence instead, and the equaliser and the network recover from it on their own.
    if (buffer.getNumChannels() > 0 && !allFinite(buffer.getReadPointer(0), numSamples))
        buffer.clear(0, 0, numSamples);
}

double RoziVudIrAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool RoziVudIrAudioProcessor::acceptsMidi() const
{
    return false;
}

bool RoziVudIrAudioProcessor::producesMidi() const
{
    return false;
}

bool RoziVudIrAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* RoziVudIrAudioProcessor::createEditor()
{
    return new RoziVudIrAudioProcessorEditor(*this);
}

bool RoziVudIrAudioProcessor::hasEditor() const
{
    return true;
}

int RoziVudIrAudioProcessor::getNumPrograms()
{
    return 1;
}

int RoziVudIrAudioProcessor::getCurrentProgram()
{
    return 0;
}

void RoziVudIrAudioProcessor::setCurrentProgram(int) {}

const juce::String RoziVudIrAudioProcessor::getProgramName(int)
{
    return {};
}

void RoziVudIrAudioProcessor::changeProgramName(int, const juce::String&) {}

void RoziVudIrAudioProcessor::getStateInformation(juce::MemoryBlock&) {}

void RoziVudIrAudioProcessor::setStateInformation(const void*, int) {}

bool RoziVudIrAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    // A host may ask the VST3 module for stereo in and mono out on a mono track (Ardour does) and then
    // send two channels each way whatever it was told. The framework's wrapper answers such a request
    // with its nearest accepted layout, mono to mono, and from then on hands processBlock silence and
    // clears the outputs, because two channels are not the one it expects. Offering stereo alone keeps
    // the layout at what the host sends, and a mono track is played through channel 0 as on any track.
    if (wrapperType == wrapperType_VST3 && output != juce::AudioChannelSet::stereo())
        return false;
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

bool RoziVudIrAudioProcessor::allFinite(const float* samples, int count) noexcept
{
    // Infinities and NaNs are the floats whose exponent bits are all set; adding one to such an exponent
    // carries into the sign bit. Integer arithmetic only, so the loop vectorises.
    std::uint32_t carries = 0;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        carries |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (carries & 0x80000000u) == 0;
}

float RoziVudIrAudioProcessor::decibelToLinear(float dB)
{
    const auto exponent = static_cast<float>(static_cast<double>(dB) / 20.0);
    return std::pow(10.0f, exponent);
}

void RoziVudIrAudioProcessor::setCleanGain(float dB)
{
    cleanGainDb = dB;
    cleanGainLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setLeadGain(float dB)
{
    leadGainDb = dB;
    leadGainLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setMaster(float dB)
{
    masterDb = dB;
    masterLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setEqualiser(float bass, float middle, float treble, float presence)
{
    equaliser.setGains(bass, middle, treble, presence);
    presenceDb = presence;
}

juce::Result RoziVudIrAudioProcessor::loadBuiltInModel()
{
    const char* text = ampChannel.load(std::memory_order_relaxed) == 0 ? BinaryData::ridod_fullD_p0153_json
                                                                       : BinaryData::ridod_clean_p0088_json;
    return refusingWhatDoesNotFit([&] { return install(ModelReader(juce::var(juce::String(text)))); });
}

juce::Result RoziVudIrAudioProcessor::loadToneFile(juce::File file)
{
    return refusingWhatDoesNotFit([&] { return install(ModelReader(file)); });
}

template <typename Load>
juce::Result RoziVudIrAudioProcessor::refusingWhatDoesNotFit(Load load)
{
    // Reading and building come before the swap, so memory that runs out leaves the running model. (The
    // networks' own refusals are the reader's checks, which come first.)
    try
    {
        return load();
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail("needs more memory than is left");
    }
}

namespace
{
juce::Result channelsRefusal(const char* key, int needed, int available, const char* direction)
{
    if (needed <= available)
        return juce::Result::ok();
    return juce::Result::fail("has \"" + juce::String(key) + "\": " + juce::String(needed) +
                              ", but the track has " + juce::String(available) + " " + direction +
                              " channel" + (available == 1 ? "" : "s"));
}

// The swaps under suspension must move, not copy: a copy would allocate and take as long as a build.
static_assert(std::is_nothrow_move_constructible_v<WaveNetModel> &&
              std::is_nothrow_move_assignable_v<WaveNetModel>);
static_assert(std::is_nothrow_move_constructible_v<LayerArrayModel> &&
              std::is_nothrow_move_assignable_v<LayerArrayModel>);

// Processing is suspended for this object's life: no audio callback runs while it lives.
struct Suspension
{
    juce::AudioProcessor& processor;
    explicit Suspension(juce::AudioProcessor& p) : processor(p) { processor.suspendProcessing(true); }
    ~Suspension() { processor.suspendProcessing(false); }
    JUCE_DECLARE_NON_COPYABLE(Suspension)
};
} // namespace

juce::Result RoziVudIrAudioProcessor::install(const ModelReader& reader)
{
    // Everything is read, checked and built beside the running network, so a refused or failed load leaves
    // it as it was, and the audio is suspended only while the two are swapped.
    if (const auto verdict = reader.check(); verdict.failed())
        return verdict;
    // The network reads and writes the buffer's channels by number: a model that needs more than the
    // track has would play nothing at all.
    if (reader.isCapture())
    {
        installCapture(reader);
        return juce::Result::ok();
    }
    if (const auto refusal =
            channelsRefusal("input_channels", reader.inputChannels, getTotalNumInputChannels(), "input");
        refusal.failed())
        return refusal;
    if (const auto refusal =
            channelsRefusal("output_channels", reader.outputChannels, getTotalNumOutputChannels(), "output");
        refusal.failed())
        return refusal;

    WaveNetModel built{"linear", {1}};
    built.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels, reader.filterWidth,
                    reader.activation, reader.dilations, reader.levelAdjust);
    reader.loadVariables(built);
    built.prepare(preparedRunLength);
    LayerArrayModel released;
    {
        const Suspension suspension(*this);
        std::swap(network, built);
        std::swap(capture, released);
        playingCapture = false;
        modelSampleRate = reader.sampleRate;
    }
    return juce::Result::ok(); // the previous networks go with built and released, outside the suspension
}

void RoziVudIrAudioProcessor::installCapture(const ModelReader& reader)
{
    LayerArrayModel built;
    built.setParams(reader.layerArrays, reader.captureWeights);
    built.prepare(preparedRunLength);
    // The chain's gain and master at the panel's defaults undone inside the network: there the chain plays
    // what the capture's network plays on the raw input, and the gain knob drives it from there.
    built.foldGains(1.0f / decibelToLinear(defaultGainDb), 1.0f / decibelToLinear(defaultMasterDb));

    // A capture whose biases answer silence with an offset would start with a step from zero: it starts
    // from what silence leaves in its memories instead. The trainer's captures settle within about 4,100
    // samples; the bound keeps a hostile file's receptive field from stalling the message thread (every
    // shape within the work budget runs at least twice as fast as real time at 48 kHz).
    const int settling = std::min(built.receptiveField(), longestSettling);
    std::vector<float> silence(static_cast<std::size_t>(preparedRunLength), 0.0f), ignored(silence.size());
    for (int done = 0; done < settling; done += preparedRunLength)
        built.process(silence.data(), ignored.data(), std::min(preparedRunLength, settling - done));

    {
        const Suspension suspension(*this);
        std::swap(capture, built);
        playingCapture = true;
        modelSampleRate = reader.sampleRate;
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RoziVudIrAudioProcessor();
}
