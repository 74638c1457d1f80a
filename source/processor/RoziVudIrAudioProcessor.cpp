#include "RoziVudIrAudioProcessor.h"

#include "../editor/RoziVudIrAudioProcessorEditor.h"

#include <cmath>

RoziVudIrAudioProcessor::RoziVudIrAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

RoziVudIrAudioProcessor::~RoziVudIrAudioProcessor() = default;

const juce::String RoziVudIrAudioProcessor::getName() const
{
    return "Korvalin";
}

void RoziVudIrAudioProcessor::prepareToPlay(double, int) {}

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

void RoziVudIrAudioProcessor::processSignalChain(juce::AudioBuffer<float>&) {}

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
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RoziVudIrAudioProcessor();
}
