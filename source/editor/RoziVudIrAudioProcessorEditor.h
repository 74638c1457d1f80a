#pragma once

#include "myLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class RoziVudIrAudioProcessor;

/** The plug-in's window: a fixed 1085 x 660 amplifier panel with ten knobs, a power switch and its
    lamp, a clean/lead channel switch, a "Load Tone" button and the name of the loaded file.

    Everything here runs on the message thread. The editor keeps no audio state: every control starts
    from the processor's fields and writes its changes straight back; opening the editor loads a model.
*/
class RoziVudIrAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Button::Listener,
                                      public juce::Slider::Listener
{
  public:
    /** Message thread (the processor's createEditor): builds the panel and loads the running model. */
    explicit RoziVudIrAudioProcessorEditor(RoziVudIrAudioProcessor& owner);
    ~RoziVudIrAudioProcessorEditor() override;

    /** Message thread. */
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;

    /** Message thread: what the file chooser's answer does; a default File means it was cancelled. */
    void toneFileChosen(const juce::File& file);

  private:
    void powerSwitchClicked();
    void channelSwitchClicked();
    void loadButtonClicked();
    void showStatePictures();
    /** Message thread: shows why a file was not loaded, in place of the tone's name: as much as the line
        holds, and the whole reason as the line's tooltip. */
    void showRefusal(const juce::File& file, const juce::Result& refusal);
    /** Message thread: shows a tone's name (or none), without a tooltip. */
    void showToneName(const juce::String& name);

    /** Hands the processor the gains, the master and the active channel's tone, as the knobs show them. */
    void sendKnobsToProcessor();
    /** Hands the equaliser one channel's bass, middle and treble with the presence (1 clean, 0 lead). */
    void sendToneOf(int channel);
    std::array<juce::Slider*, 10> allKnobs();

    RoziVudIrAudioProcessor& audioProcessor;
    juce::Slider presenceKnob, cleanBassKnob, cleanMiddleKnob, cleanTrebleKnob, cleanGainKnob;
    juce::Slider leadBassKnob, leadMiddleKnob, leadTrebleKnob, leadGainKnob, masterKnob;
    juce::ImageButton powerSwitch{""}, channelSwitch{""}, powerLed{""};
    myLookAndFeel knobLook;
    juce::Image background;
    juce::TextButton loadButton;
    juce::Label toneNameLabel{"", ""};
    juce::String toneFileName;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::TooltipWindow tooltips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessorEditor)
};
