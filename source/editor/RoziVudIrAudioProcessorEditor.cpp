#include "RoziVudIrAudioProcessorEditor.h"

#include "../processor/PanelKnob.h"
#include "../processor/RoziVudIrAudioProcessor.h"

#include <BinaryData.h>

namespace
{
// Where each knob stands (y 495, 75 x 105) and its text box width, in the order of panelKnobs.
const struct
{
    int x;
    int textBoxWidth;
} knobPlaces[] = {{97, 75},  {197, 50}, {280, 50}, {378, 50}, {456, 50},
                  {553, 50}, {636, 50}, {726, 50}, {806, 50}, {903, 50}};

juce::Image picture(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// The same picture idle, hovered and pressed; the button takes the picture's size where it stands.
void assignPicture(juce::ImageButton& button, const juce::Image& image)
{
    const juce::Colour noOverlay(0x00FFFFFF);
    button.setImages(true, true, true, image, 1.0f, noOverlay, juce::Image(), 1.0f, noOverlay, image, 1.0f,
                     noOverlay, 0.0f);
}

float valueOf(const juce::Slider& knob)
{
    return static_cast<float>(knob.getValue());
}

// The text itself if it fits the width in that font, otherwise its longest start that fits with "...".
juce::String fittedText(const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat(text) <= width)
        return text;
    const auto cut = [&](int length) { return text.substring(0, length).trimEnd() + "..."; };
    // The longest start that fits with its ellipsis, found by halving.
    int fits = 0, tooLong = text.length();
    while (tooLong - fits > 1)
    {
        const int middle = (fits + tooLong) / 2;
        (font.getStringWidthFloat(cut(middle)) <= width ? fits : tooLong) = middle;
    }
    return cut(fits);
}
} // namespace

RoziVudIrAudioProcessorEditor::RoziVudIrAudioProcessorEditor(RoziVudIrAudioProcessor& owner)
    : AudioProcessorEditor(owner), audioProcessor(owner)
{
    knobLook.filmstrip = picture(BinaryData::knob_silver_png, BinaryData::knob_silver_pngSize);

    const auto switchUp = picture(BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize);
    assignPicture(powerSwitch, switchUp);
    addAndMakeVisible(powerSwitch);
    powerSwitch.addListener(this);

    addAndMakeVisible(loadButton);
    loadButton.setButtonText("Load Tone");
    loadButton.addListener(this);

    addAndMakeVisible(toneNameLabel);
    toneNameLabel.setText(audioProcessor.userToneName, juce::dontSendNotification);
    toneNameLabel.setJustificationType(juce::Justification::left);
    toneNameLabel.setColour(juce::Label::textColourId, juce::Colours::black);

    assignPicture(channelSwitch, switchUp);
    addAndMakeVisible(channelSwitch);
    channelSwitch.addListener(this);

    assignPicture(powerLed, picture(BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize));
    addAndMakeVisible(powerLed);

    const auto knobs = allKnobs();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        const auto& setup = panelKnobs[i];
        addAndMakeVisible(knob);
        knob.setLookAndFeel(&knobLook);
        knob.addListener(this);
        knob.setRange(setup.minimum, setup.maximum, 0.0);
        // Without notification: the processor hears every knob at once below, before the model loads. A
        // host may destroy this editor before its message loop runs (to ask whether there is one).
        knob.setValue(static_cast<double>(audioProcessor.*setup.field), juce::dontSendNotification);
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::NoTextBox, false, knobPlaces[i].textBoxWidth, 20);
        knob.setNumDecimalPlacesToDisplay(1);
        knob.setDoubleClickReturnValue(true, setup.resetValue);
    }

    // Last, so that it lies above every control when it shows a tip.
    addChildComponent(tooltips);

    setSize(1085, 660);
    sendKnobsToProcessor();

    // A user's file may have been deleted or broken since it was chosen: the running model then stays,
    // and the label says why the file was not read again.
    if (audioProcessor.userToneLoaded != 0)
    {
        if (const auto loaded = audioProcessor.loadToneFile(audioProcessor.userToneFile); loaded.failed())
            showRefusal(audioProcessor.userToneFile, loaded);
    }
    else
        audioProcessor.loadBuiltInModel();
}

RoziVudIrAudioProcessorEditor::~RoziVudIrAudioProcessorEditor()
{
    // The look is destroyed before the knobs that use it.
    for (auto* knob : allKnobs())
        knob->setLookAndFeel(nullptr);
}

std::array<juce::Slider*, 10> RoziVudIrAudioProcessorEditor::allKnobs()
{
    return {&presenceKnob, &cleanBassKnob,  &cleanMiddleKnob, &cleanTrebleKnob, &cleanGainKnob,
            &leadBassKnob, &leadMiddleKnob, &leadTrebleKnob,  &leadGainKnob,    &masterKnob};
}

void RoziVudIrAudioProcessorEditor::paint(juce::Graphics& g)
{
    const bool on = audioProcessor.ampState.load(std::memory_order_relaxed) == 1;
    const int channel = audioProcessor.ampChannel.load(std::memory_order_relaxed);
    if (on && channel == 1)
        background = picture(BinaryData::amp_clean_png, BinaryData::amp_clean_pngSize);
    else if (on && channel == 0)
        background = picture(BinaryData::amp_lead_png, BinaryData::amp_lead_pngSize);
    else
        background = picture(BinaryData::amp_off_png, BinaryData::amp_off_pngSize);

    if (background.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageAt(background, 0, 0);
}

void RoziVudIrAudioProcessorEditor::resized()
{
    loadButton.setBounds(50, 40, 125, 25);
    toneNameLabel.setBounds(50, 65, 400, 25);
    const auto knobs = allKnobs();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds(knobPlaces[i].x, 495, 75, 105);
    powerSwitch.setBounds(9, 495, 35, 45);
    channelSwitch.setBounds(959, 495, 15, 25);
    powerLed.setBounds(975, 160, 15, 25);
    showStatePictures();
}

// Assigned whenever the state changes and after every layout rather than from paint, where each
// assignment would ask for another repaint and keep the window repainting for ever.
void RoziVudIrAudioProcessorEditor::showStatePictures()
{
    const bool on = audioProcessor.ampState.load(std::memory_order_relaxed) != 0;
    const bool clean = audioProcessor.ampChannel.load(std::memory_order_relaxed) != 0;
    const auto up = picture(BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize);
    const auto down = picture(BinaryData::power_switch_down_png, BinaryData::power_switch_down_pngSize);
    assignPicture(powerSwitch, on ? up : down);
    assignPicture(powerLed, on ? picture(BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize)
                               : picture(BinaryData::led_blue_off_png, BinaryData::led_blue_off_pngSize));
    assignPicture(channelSwitch, clean ? up : down);
}

void RoziVudIrAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &powerSwitch)
        powerSwitchClicked();
    else if (button == &channelSwitch)
        channelSwitchClicked();
    else if (button == &loadButton)
        loadButtonClicked();
}

void RoziVudIrAudioProcessorEditor::powerSwitchClicked()
{
    audioProcessor.ampState.store(audioProcessor.ampState.load() == 0 ? 1 : 0, std::memory_order_relaxed);
    showStatePictures();
    repaint();
}

void RoziVudIrAudioProcessorEditor::channelSwitchClicked()
{
    const int channel = audioProcessor.ampChannel.load(std::memory_order_relaxed);
    if (channel == 0 || channel == 1)
    {
        // The channel first, so that the load picks the new channel's model.
        const int newChannel = 1 - channel;
        audioProcessor.ampChannel.store(newChannel, std::memory_order_relaxed);
        audioProcessor.loadBuiltInModel();
        sendToneOf(newChannel);
    }
    showToneName({});
    audioProcessor.userToneName = "";
    audioProcessor.userToneLoaded = 0;
    showStatePictures();
    repaint();
}

void RoziVudIrAudioProcessorEditor::sendKnobsToProcessor()
{
    audioProcessor.setCleanGain(valueOf(cleanGainKnob));
    audioProcessor.setLeadGain(valueOf(leadGainKnob));
    audioProcessor.setMaster(valueOf(masterKnob));
    sendToneOf(audioProcessor.ampChannel.load(std::memory_order_relaxed));
}

void RoziVudIrAudioProcessorEditor::sendToneOf(int channel)
{
    if (channel == 1)
        audioProcessor.setEqualiser(valueOf(cleanBassKnob), valueOf(cleanMiddleKnob),
                                    valueOf(cleanTrebleKnob), valueOf(presenceKnob));
    else if (channel == 0)
        audioProcessor.setEqualiser(valueOf(leadBassKnob), valueOf(leadMiddleKnob), valueOf(leadTrebleKnob),
                                    valueOf(presenceKnob));
}

void RoziVudIrAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    auto& p = audioProcessor;
    const int channel = p.ampChannel.load(std::memory_order_relaxed);
    if (slider == &cleanGainKnob)
        p.setCleanGain(valueOf(cleanGainKnob));
    else if (slider == &leadGainKnob)
        p.setLeadGain(valueOf(leadGainKnob));
    else if (slider == &masterKnob)
        p.setMaster(valueOf(masterKnob));
    else if (slider == &cleanBassKnob || slider == &cleanMiddleKnob || slider == &cleanTrebleKnob)
    {
        // The silent channel's bands are only stored; they reach the equaliser when it is switched to.
        if (channel == 1)
            sendToneOf(1);
        p.cleanBassDb = valueOf(cleanBassKnob);
        p.cleanMiddleDb = valueOf(cleanMiddleKnob);
        p.cleanTrebleDb = valueOf(cleanTrebleKnob);
    }
    else if (slider == &leadBassKnob || slider == &leadMiddleKnob || slider == &leadTrebleKnob)
    {
        if (channel == 0)
            sendToneOf(0);
        p.leadBassDb = valueOf(leadBassKnob);
        p.leadMiddleDb = valueOf(leadMiddleKnob);
        p.leadTrebleDb = valueOf(leadTrebleKnob);
    }
    else if (slider == &presenceKnob)
        sendToneOf(channel);
}

void RoziVudIrAudioProcessorEditor::loadButtonClicked()
{
    // Asynchronous: a modal loop inside a plug-in can deadlock its host.
    // Our own tones and captured amps; the reader tells them apart by their keys, not by the name.
    chooser = std::make_unique<juce::FileChooser>("Select a .json tone...", juce::File(), "*.json;*.nam");
    juce::Component::SafePointer<RoziVudIrAudioProcessorEditor> editor(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [editor](const juce::FileChooser& finished)
                         {
                             if (editor != nullptr)
                                 editor->toneFileChosen(finished.getResult());
                         });
}

void RoziVudIrAudioProcessorEditor::showRefusal(const juce::File& file, const juce::Result& refusal)
{
    // The line holds as much of the reason as fits, and the tooltip all of it: which limit a file broke is
    // often said only at the reason's end.
    const auto whole = "Not a model file: " + file.getFileName() + " " + refusal.getErrorMessage();
    const auto font = getLookAndFeel().getLabelFont(toneNameLabel);
    const auto width =
        static_cast<float>(toneNameLabel.getWidth() - toneNameLabel.getBorderSize().getLeftAndRight());
    toneNameLabel.setText(fittedText(whole, font, width), juce::dontSendNotification);
    toneNameLabel.setTooltip(whole);
}

void RoziVudIrAudioProcessorEditor::showToneName(const juce::String& name)
{
    toneNameLabel.setText(name, juce::dontSendNotification);
    toneNameLabel.setTooltip({});
}

void RoziVudIrAudioProcessorEditor::toneFileChosen(const juce::File& file)
{
    if (file == juce::File())
        return;

    const auto loaded = audioProcessor.loadToneFile(file);
    if (loaded.failed())
    {
        // The running model stays, and so does the processor's record of it.
        showRefusal(file, loaded);
        return;
    }
    toneFileName = file.getFileName();
    showToneName(toneFileName);
    audioProcessor.userToneFile = file;
    audioProcessor.userToneName = toneFileName;
    audioProcessor.userToneLoaded = 1;
}
