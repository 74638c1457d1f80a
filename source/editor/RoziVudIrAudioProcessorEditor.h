#pragma once

#include "../processor/AmpControls.h"
#include "PanelFileChooser.h"
#include "myLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

/** The plug-in's window: a fixed 1085 x 660 amplifier panel with ten knobs, a power switch and its
    lamp, a clean/lead channel switch, a "Load Tone" button and the line that names the loaded file, and the
    cabinet's group: a "Load Cab" button, the cabinet's on/off and normalise switches and its line.

    Everything here runs on the message thread. The editor keeps no audio state: it shows the amplifier's
    settings and hands every change back to it; opening or closing it changes nothing that is heard. It
    follows the amplifier when its settings change elsewhere (a host restores a project).
*/
class RoziVudIrAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Button::Listener,
                                      public juce::Slider::Listener,
                                      private juce::ChangeListener
{
  public:
    /** Message thread (the processor's createEditor): builds the panel showing the amplifier's settings.
        `host` is the framework's face of `amplifier`. */
    RoziVudIrAudioProcessorEditor(juce::AudioProcessor& host, AmpControls& amplifier);
    ~RoziVudIrAudioProcessorEditor() override;

    /** Message thread. */
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;

    /** Message thread: what the file choosers' answers do; a default File means it was cancelled. */
    void toneFileChosen(const juce::File& file);
    void cabinetFileChosen(const juce::File& file);

  private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void powerSwitchClicked();
    void channelSwitchClicked();
    void loadButtonClicked();
    void loadCabinetButtonClicked();
    /** Message thread: every control as the amplifier's settings stand. */
    void showSettings();
    void showStatePictures();
    /** Message thread: the tone line: as much as it holds, and the whole text as its tooltip when it is
        cut or tells what went wrong. */
    void showToneLine();
    /** Message thread: a status line in its label: as much as it holds, the whole text as its tooltip when
        it is cut or tells what went wrong. */
    void showLine(juce::Label& label, const AmpControls::StatusLine& line);
    std::array<juce::Slider*, 10> allKnobs();

    AmpControls& amp;
    juce::Slider presenceKnob, cleanBassKnob, cleanMiddleKnob, cleanTrebleKnob, cleanGainKnob;
    juce::Slider leadBassKnob, leadMiddleKnob, leadTrebleKnob, leadGainKnob, masterKnob;
    juce::ImageButton powerSwitch{""}, channelSwitch{""}, powerLed{""};
    myLookAndFeel knobLook;
    juce::Image background;
    juce::TextButton loadButton;
    juce::Label toneNameLabel{"", ""};
    juce::TextButton loadCabinetButton;
    juce::Label cabinetLabel{"", ""};
    juce::ImageButton cabinetSwitch{""}, normaliseSwitch{""};
    std::unique_ptr<PanelFileChooser> chooser;
    juce::TooltipWindow tooltips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoziVudIrAudioProcessorEditor)
};
