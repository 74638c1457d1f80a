/*
 * Shows the amplifier's panel and turns clicks, knob moves and chosen files into calls on amp,
 * which holds the settings. A knob or an on/off switch takes a fresh copy of the settings, changes
 * one field and hands the copy back through applyPanel. In the other direction, a change broadcast
 * by the amplifier makes showSettings read everything again and set the controls without
 * notifying. The background is chosen in paint, the switch and lamp pictures in showStatePictures,
 * so a change of power or channel needs both a repaint and new pictures.
 */
#include "RoziVudIrAudioProcessorEditor.h"

#include "../processor/PanelKnob.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
// Where each knob stands (y 495, 75 x 105) and its text box width, in the order of panelKnobs.
const struct
{
    int x;
    int textBoxWidth;
} knobPlaces[] = {{97, 75},  {197, 50}, {280, 50}, {378, 50}, {456, 50},
                  {553, 50}, {636, 50}, {726, 50}, {806, 50}, {903, 50}};

// The image cache returns the decoded picture while it still holds it, so paint and
// showStatePictures can ask for it each time without decoding it again.
juce::Image picture(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// The same picture idle, hovered and pressed; the button takes the picture's size where it stands.
void assignPicture(juce::ImageButton& button, const juce::Image& image)
{
    // Fully transparent, so no state tints the picture. The hover image passed below is an invalid
    // one, for which ImageButton falls back to the idle image.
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
    // fits is the longest start known to fit, tooLong the shortest known not to. With 10
    // characters of which 6 fit, the pair goes (0, 10), (5, 10), (5, 7), (6, 7) and the loop stops
    // at 6. A length of 0 is never measured, so a width too small even for the ellipsis still
    // gives "...".
    while (tooLong - fits > 1)
    {
        const int middle = (fits + tooLong) / 2;
        (font.getStringWidthFloat(cut(middle)) <= width ? fits : tooLong) = middle;
    }
    return cut(fits);
}
} // namespace

RoziVudIrAudioProcessorEditor::RoziVudIrAudioProcessorEditor(juce::AudioProcessor& host,
                                                             AmpControls& amplifier)
    : AudioProcessorEditor(host), amp(amplifier)
{
    knobLook.filmstrip = picture(BinaryData::knob_silver_png, BinaryData::knob_silver_pngSize);

    // The pictures assigned in this constructor stand only until setSize below lays the window out
    // and showStatePictures picks them by state.
    const auto switchUp = picture(BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize);
    assignPicture(powerSwitch, switchUp);
    addAndMakeVisible(powerSwitch);
    powerSwitch.addListener(this);

    addAndMakeVisible(loadButton);
    loadButton.setButtonText("Load Tone");
    loadButton.addListener(this);

    addAndMakeVisible(toneNameLabel);
    toneNameLabel.setJustificationType(juce::Justification::left);
    toneNameLabel.setColour(juce::Label::textColourId, juce::Colours::black);

    assignPicture(channelSwitch, switchUp);
    addAndMakeVisible(channelSwitch);
    channelSwitch.addListener(this);

    // A button only for the sake of its picture: no listener is added, so clicking the lamp does
    // nothing.
    assignPicture(powerLed, picture(BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize));
    addAndMakeVisible(powerLed);

    // knobs, panelKnobs and knobPlaces are read with one index, so their orders must agree.
    const auto knobs = allKnobs();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        const auto& setup = panelKnobs[i];
        addAndMakeVisible(knob);
        knob.setLookAndFeel(&knobLook);
        knob.addListener(this);
        // The interval of 0 makes the knob continuous, with no steps to snap to.
        knob.setRange(setup.minimum, setup.maximum, 0.0);
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::NoTextBox, false, knobPlaces[i].textBoxWidth, 20);
        knob.setNumDecimalPlacesToDisplay(1);
        knob.setDoubleClickReturnValue(true, setup.resetValue);
    }

    // The cabinet's group, after the controls above, so that their order among the children stays.
    addAndMakeVisible(loadCabinetButton);
    loadCabinetButton.setButtonText("Load Cab");
    loadCabinetButton.addListener(this);
    addAndMakeVisible(cabinetLabel);
    cabinetLabel.setJustificationType(juce::Justification::left);
    cabinetLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    // These two get no picture here; the first showStatePictures, reached through setSize, gives
    // them one.
    for (auto* small : {&cabinetSwitch, &normaliseSwitch})
    {
        addAndMakeVisible(*small);
        small->addListener(this);
    }

    // Last, so that it lies above every control when it shows a tip.
    addChildComponent(tooltips);

    // Calls resized at once, which gives the labels their widths. showSettings has to follow it,
    // because showLine cuts its text to the label's width.
    setSize(1085, 660);
    showSettings();
    amp.amplifierChanges().addChangeListener(this);
}

RoziVudIrAudioProcessorEditor::~RoziVudIrAudioProcessorEditor()
{
    // The broadcaster holds a plain pointer to this window, so it must be told before the window
    // goes.
    amp.amplifierChanges().removeChangeListener(this);
    // The look is destroyed before the knobs that use it.
    for (auto* knob : allKnobs())
        knob->setLookAndFeel(nullptr);
}

// The order is a contract: sliderValueChanged turns a knob's position here into the setting it
// writes, and resized into the place where it stands. Swapping two entries without swapping them
// in panelKnobs and knobPlaces would make each knob drive the other's setting.
std::array<juce::Slider*, 10> RoziVudIrAudioProcessorEditor::allKnobs()
{
    return {&presenceKnob, &cleanBassKnob,  &cleanMiddleKnob, &cleanTrebleKnob, &cleanGainKnob,
            &leadBassKnob, &leadMiddleKnob, &leadTrebleKnob,  &leadGainKnob,    &masterKnob};
}

// Reads the settings afresh, so a handler only has to apply its change and call repaint. Any state
// other than 1, or a channel other than 0 and 1, gets the picture of the amplifier switched off.
void RoziVudIrAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto settings = amp.panelSettings();
    const bool on = settings.ampState == 1;
    const int channel = settings.ampChannel;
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
    loadButton.setBounds(50, 10, 125, 25);
    // The whole white strip's width, so that a refusal is cut only where the strip ends.
    toneNameLabel.setBounds(50, 37, 985, 22);
    loadCabinetButton.setBounds(50, 66, 125, 25);
    cabinetSwitch.setBounds(195, 63, 30, 30);
    normaliseSwitch.setBounds(275, 63, 30, 30);
    cabinetLabel.setBounds(50, 94, 985, 22);
    const auto knobs = allKnobs();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds(knobPlaces[i].x, 495, 75, 105);
    powerSwitch.setBounds(9, 495, 35, 45);
    channelSwitch.setBounds(959, 495, 15, 25);
    powerLed.setBounds(975, 160, 15, 25);
    // Has to come after the bounds: assigning a picture resizes its button to the picture, so for
    // the picture buttons the positions above last but the sizes give way.
    showStatePictures();
}

// Assigned whenever the state changes and after every layout rather than from paint, where each
// assignment would ask for another repaint and keep the window repainting for ever.
void RoziVudIrAudioProcessorEditor::showStatePictures()
{
    // Changes only the buttons; the background follows when the caller repaints.
    const auto settings = amp.panelSettings();
    const bool on = settings.ampState != 0;
    const bool clean = settings.ampChannel != 0;
    const auto up = picture(BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize);
    const auto down = picture(BinaryData::power_switch_down_png, BinaryData::power_switch_down_pngSize);
    assignPicture(powerSwitch, on ? up : down);
    assignPicture(powerLed, on ? picture(BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize)
                               : picture(BinaryData::led_blue_off_png, BinaryData::led_blue_off_pngSize));
    // Shares the power switch's pictures: up is the clean channel, down the lead.
    assignPicture(channelSwitch, clean ? up : down);
    const auto smallUp = picture(BinaryData::toggle_small_up_png, BinaryData::toggle_small_up_pngSize);
    const auto smallDown = picture(BinaryData::toggle_small_down_png, BinaryData::toggle_small_down_pngSize);
    assignPicture(cabinetSwitch, settings.cabinetOn == 1 ? smallUp : smallDown);
    assignPicture(normaliseSwitch, settings.normalise == 1 ? smallUp : smallDown);
}

void RoziVudIrAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &powerSwitch)
        powerSwitchClicked();
    else if (button == &channelSwitch)
        channelSwitchClicked();
    else if (button == &loadButton)
        loadButtonClicked();
    else if (button == &loadCabinetButton)
        loadCabinetButtonClicked();
    else if (button == &cabinetSwitch || button == &normaliseSwitch)
    {
        auto settings = amp.panelSettings();
        // Refers to a field of the local copy, so the flip takes effect only when applyPanel hands
        // that copy back.
        int& flipped = button == &cabinetSwitch ? settings.cabinetOn : settings.normalise;
        // Any value but 1 turns into 1, so the result is 0 or 1 whatever was stored.
        flipped = flipped == 1 ? 0 : 1;
        amp.applyPanel(settings);
        // No repaint is asked for, since the background depends only on power and channel.
        showStatePictures();
        showToneLine();
    }
}

void RoziVudIrAudioProcessorEditor::powerSwitchClicked()
{
    auto settings = amp.panelSettings();
    settings.ampState = settings.ampState == 0 ? 1 : 0;
    amp.applyPanel(settings);
    showStatePictures();
    // New button pictures do not redraw the background, which also shows whether the amplifier is
    // on.
    repaint();
}

void RoziVudIrAudioProcessorEditor::channelSwitchClicked()
{
    amp.switchChannel();
    // Reads everything back, knobs included, instead of assuming what the switch changed.
    showSettings();
    repaint();
}

void RoziVudIrAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    const auto knobs = allKnobs();
    const auto turned = std::find(knobs.begin(), knobs.end(), slider);
    if (turned == knobs.end())
        return;
    auto settings = amp.panelSettings();
    // The knob's index picks the member to write: cleanGainKnob is at index 4, so its value goes
    // to the field named by panelKnobs[4]. The other settings keep the values just read.
    settings.*panelKnobs[static_cast<size_t>(turned - knobs.begin())].field = valueOf(**turned);
    amp.applyPanel(settings);
}

void RoziVudIrAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    showSettings();
    repaint();
}

void RoziVudIrAudioProcessorEditor::showSettings()
{
    const auto settings = amp.panelSettings();
    const auto knobs = allKnobs();
    // With a notification, setValue would lead to sliderValueChanged and write the shown value
    // back to the amplifier. As a slider clamps to its range, a setting outside it would then be
    // overwritten merely by being shown.
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setValue(static_cast<double>(settings.*panelKnobs[i].field), juce::dontSendNotification);
    showStatePictures();
    showToneLine();
    showLine(cabinetLabel, amp.cabinetLine());
}

// Replacing the chooser destroys any earlier one, which closes its dialog without reporting a
// file. launch returns at once, so the loading happens later, in toneFileChosen.
void RoziVudIrAudioProcessorEditor::loadButtonClicked()
{
    // Our own tones and captured amps; the reader tells them apart by their keys, not by the name.
    chooser = std::make_unique<PanelFileChooser>("Select a tone: .json or .nam", "*.json;*.nam",
                                                 amp.lastToneFolder(),
                                                 [this](const juce::File& file) { toneFileChosen(file); });
    chooser->launch();
}

void RoziVudIrAudioProcessorEditor::showToneLine()
{
    showLine(toneNameLabel, amp.toneLine());
}

// The tooltip carries the whole text when the label shows a cut one or the line is marked as a
// note. Otherwise it is set to empty, so that the tip of an earlier line does not linger.
void RoziVudIrAudioProcessorEditor::showLine(juce::Label& label, const AmpControls::StatusLine& line)
{
    const auto font = getLookAndFeel().getLabelFont(label);
    const auto width = static_cast<float>(label.getWidth() - label.getBorderSize().getLeftAndRight());
    const auto shown = fittedText(line.text, font, width);
    label.setText(shown, juce::dontSendNotification);
    // Which limit a file broke is often said only at the reason's end.
    label.setTooltip(line.note || shown != line.text ? line.text : juce::String());
}

void RoziVudIrAudioProcessorEditor::loadCabinetButtonClicked()
{
    // The same member holds the tone chooser, so opening this one closes that one, and at most one
    // is open at a time.
    chooser = std::make_unique<PanelFileChooser>("Select a cabinet: .wav, .aif, .aiff or .flac",
                                                 "*.wav;*.aif;*.aiff;*.flac", amp.lastCabinetFolder(),
                                                 [this](const juce::File& file) { cabinetFileChosen(file); });
    chooser->launch();
}

void RoziVudIrAudioProcessorEditor::cabinetFileChosen(const juce::File& file)
{
    if (file == juce::File())
        return;
    amp.loadCabinetFile(file);
    // Asked for after the load, so the label shows the line as the amplifier words it afterwards.
    showLine(cabinetLabel, amp.cabinetLine());
}

void RoziVudIrAudioProcessorEditor::toneFileChosen(const juce::File& file)
{
    if (file == juce::File())
        return;
    // Only the tone line is refreshed here; knobs and pictures are set again when the amplifier
    // broadcasts a change.
    amp.loadToneFile(file);
    showToneLine();
}
