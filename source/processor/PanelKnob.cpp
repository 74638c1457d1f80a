/*
 * Ties each knob's key to the PanelSettings member it sets, its range and its reset value, so that
 * code can loop over one table.
 */
#include "PanelKnob.h"

// A renamed knob is reported missing when a project saved under the old name is read.
const std::array<PanelKnob, 10> panelKnobs{{
    {"presence", &PanelSettings::presenceDb, -10, 10, 0},
    {"clean-bass", &PanelSettings::cleanBassDb, -8, 8, 0},
    {"clean-middle", &PanelSettings::cleanMiddleDb, -8, 8, 0},
    {"clean-treble", &PanelSettings::cleanTrebleDb, -8, 8, 0},
    {"clean-gain", &PanelSettings::cleanGainDb, 0, 20, PanelSettings::defaultGainDb},
    {"lead-bass", &PanelSettings::leadBassDb, -8, 8, 0},
    {"lead-middle", &PanelSettings::leadMiddleDb, -8, 8, 0},
    {"lead-treble", &PanelSettings::leadTrebleDb, -8, 8, 0},
    {"lead-gain", &PanelSettings::leadGainDb, 0, 20, PanelSettings::defaultGainDb},
    {"master", &PanelSettings::masterDb, -24, 0, PanelSettings::defaultMasterDb},
}};
