#pragma once

#include "PanelSettings.h"

#include <juce_events/juce_events.h>

/** What the amplifier panel asks of the amplifier it shows: its settings, the panel's actions, and what the
    tone line says. The editor knows the amplifier only through this. Every operation is called on the
    message thread. */
class AmpControls
{
  public:
    virtual ~AmpControls() = default;

    /** Message thread: the panel as it stands. */
    virtual PanelSettings panelSettings() const = 0;

    /** Message thread: sets the switches and knobs as given and makes the sound follow them (gains, master,
        the active channel's tone, the cabinet on or off, captures at one loudness or not). Loads no model. */
    virtual void applyPanel(const PanelSettings& settings) = 0;

    /** Message thread: the channel switch: the other channel, its built-in model and its tone. */
    virtual void switchChannel() = 0;

    /** Message thread: loads a model file the user chose; on success it plays from then on, and on refusal
        what played plays on. */
    virtual juce::Result loadToneFile(juce::File file) = 0;

    /** What the line under a load button says. */
    struct StatusLine
    {
        /** The loaded file's name (empty for none, or a built-in model), or why the last file was not loaded
            and what plays instead. */
        juce::String text;
        /** Whether the text says what went wrong rather than naming what plays. */
        bool note = false;
    };

    /** Message thread: the line under the "Load Tone" button. */
    virtual StatusLine toneLine() const = 0;

    /** Message thread: the folder of the last tone chosen, where its file chooser opens. */
    virtual juce::File lastToneFolder() const = 0;

    /** Message thread: loads a speaker cabinet's impulse response the user chose; on success it plays (when
        the cabinet switch is on) from then on, and on refusal the cabinet that played plays on. */
    virtual juce::Result loadCabinetFile(juce::File file) = 0;

    /** Message thread: the line under the "Load Cab" button. */
    virtual StatusLine cabinetLine() const = 0;

    /** Message thread: the folder of the last cabinet chosen. */
    virtual juce::File lastCabinetFolder() const = 0;

    /** Message thread: tells its listeners when the settings or the tone changed other than through the
        panel (a host restored a project). */
    virtual juce::ChangeBroadcaster& amplifierChanges() = 0;
};
