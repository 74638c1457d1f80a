#pragma once

#include <cmath>

/** Everything the amplifier panel sets: the power, channel, cabinet and normalise switches and the ten
    knobs, in the units the panel shows (dB for the gains and the master, the tone stack's band values for the
   other seven). One value that the processor holds and the editor, the renderer and a project's saved state
   share. */
struct PanelSettings
{
    /** The panel's gain and master defaults, in dB. */
    static constexpr float defaultGainDb = 10.0f;
    static constexpr float defaultMasterDb = -12.0f;

    /** Any thread: a knob's dB as a linear factor, 10^(dB / 20): the quotient in double, the power in
        float. No floor: every finite value gives a positive factor. */
    static float linearOf(float dB)
    {
        const auto exponent = static_cast<float>(static_cast<double>(dB) / 20.0);
        return std::pow(10.0f, exponent);
    }

    int ampState = 1;   // 1 = on, 0 = off
    int ampChannel = 1; // 1 = clean, 0 = lead
    int cabinetOn = 1;  // 1 = the loaded cabinet plays, 0 = it is bypassed
    int normalise = 0;  // 1 = captures play at one loudness, 0 = at their captured level
    float presenceDb = 0.0f;
    float cleanBassDb = 0.0f;
    float cleanMiddleDb = 0.0f;
    float cleanTrebleDb = 0.0f;
    float cleanGainDb = defaultGainDb;
    float leadBassDb = 0.0f;
    float leadMiddleDb = 0.0f;
    float leadTrebleDb = 0.0f;
    float leadGainDb = defaultGainDb;
    float masterDb = defaultMasterDb;

    /** Any thread: whether the clean channel is the active one (any channel value but 0 picks it, as the
        built-in model does). */
    bool cleanChannel() const noexcept { return ampChannel != 0; }

    /** Any thread: the active channel's bass, middle and treble. */
    float activeBassDb() const noexcept { return cleanChannel() ? cleanBassDb : leadBassDb; }
    float activeMiddleDb() const noexcept { return cleanChannel() ? cleanMiddleDb : leadMiddleDb; }
    float activeTrebleDb() const noexcept { return cleanChannel() ? cleanTrebleDb : leadTrebleDb; }

    bool operator==(const PanelSettings& other) const noexcept
    {
        return ampState == other.ampState && ampChannel == other.ampChannel && cabinetOn == other.cabinetOn &&
               normalise == other.normalise && presenceDb == other.presenceDb &&
               cleanBassDb == other.cleanBassDb && cleanMiddleDb == other.cleanMiddleDb &&
               cleanTrebleDb == other.cleanTrebleDb && cleanGainDb == other.cleanGainDb &&
               leadBassDb == other.leadBassDb && leadMiddleDb == other.leadMiddleDb &&
               leadTrebleDb == other.leadTrebleDb && leadGainDb == other.leadGainDb &&
               masterDb == other.masterDb;
    }
    bool operator!=(const PanelSettings& other) const noexcept { return !(*this == other); }
};
