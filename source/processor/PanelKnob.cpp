/*
 * Defines the panel's knob table: each entry holds a pointer to a decibel member, so code walking
 * the table can read or set any knob's field without naming it.
 */
#include "PanelKnob.h"

#include "RoziVudIrAudioProcessor.h"

using Processor = RoziVudIrAudioProcessor;

// Writing through a pointer changes the decibel field alone; the linear factors the audio thread
// reads change only through the processor's setters.
const std::array<PanelKnob, 10> panelKnobs{{
    {"presence", &Processor::presenceDb, -10, 10, 0},
    {"clean-bass", &Processor::cleanBassDb, -8, 8, 0},
    {"clean-middle", &Processor::cleanMiddleDb, -8, 8, 0},
    {"clean-treble", &Processor::cleanTrebleDb, -8, 8, 0},
    {"clean-gain", &Processor::cleanGainDb, 0, 20, Processor::defaultGainDb},
    {"lead-bass", &Processor::leadBassDb, -8, 8, 0},
    {"lead-middle", &Processor::leadMiddleDb, -8, 8, 0},
    {"lead-treble", &Processor::leadTrebleDb, -8, 8, 0},
    {"lead-gain", &Processor::leadGainDb, 0, 20, Processor::defaultGainDb},
    {"master", &Processor::masterDb, -24, 0, Processor::defaultMasterDb},
}};
