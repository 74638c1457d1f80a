#include "RoziVudIrAudioProcessorEditor.h"

#include "../processor/RoziVudIrAudioProcessor.h"

RoziVudIrAudioProcessorEditor::RoziVudIrAudioProcessorEditor(RoziVudIrAudioProcessor& owner)
    : AudioProcessorEditor(owner), audioProcessor(owner)
{
    setSize(1085, 660);
}

RoziVudIrAudioProcessorEditor::~RoziVudIrAudioProcessorEditor() = default;

void RoziVudIrAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}
