#pragma once

#include "Biquad.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** A plucked guitar string after Karplus and Strong, extended: the wave a pick launches (set by where it
    strikes and how hard) circulates in a delay line one period long, read at a fractional delay so that
    the pitch is exact and can glide (a bend); a one-pole low-pass in the loop makes the high partials die
    first; the loop's losses come from ringing times that fall with pitch; the pickup senses the wave at
    its place on the string (a comb filter) and resonates with its cable and tone control (a low-pass). */
class PluckedString
{
  public:
    struct Pluck
    {
        double frequency = 110.0;      // Hz, before any bend
        std::uint32_t seed = 1;        // the pick's scrape, a little noise
        double hardness = 0.5;         // 0 a soft, dull pick to 1 a hard, bright one
        double pluckPosition = 0.15;   // where the pick strikes, as a fraction of the vibrating length
        double pickupPosition = 0.1;   // where the pickup senses the string, likewise, from the bridge
        double toneFrequency = 4000.0; // the pickup's resonance with cable and tone control, Hz
        double toneQ = 1.0;
        double mute = 0.0; // 0 ringing freely to 1 palm-muted: shorter and duller
    };

    PluckedString(const Pluck& pluck, double sampleRate);

    /** The next output sample. */
    double next();

    /** Sets the bend, in semitones above the plucked pitch; the pitch follows sample by sample. */
    void bend(double semitones);

    /** Damps the string (a hand laid on it at the end of a note): it dies away within about 40 ms. */
    void damp();

  private:
    void tune();
    double past(double delay) const;

    double sampleRate;
    double frequency;
    double pickupPosition;
    double sustainSeconds;    // ringing time (60 dB) of the fundamental
    double brightnessSeconds; // ringing time of the partials near brightnessFrequency
    double bendSemitones = 0.0;

    std::vector<double> line; // the string's recent output, a power of two long
    std::size_t mask = 0;
    std::size_t newest = 0;
    std::vector<double> excitation;
    std::size_t excited = 0;

    double loopDelay = 2.0;
    double loopGain = 0.0;
    double targetLoopGain = 0.0;
    double lowpassCoefficient = 0.0;
    double targetLowpassCoefficient = 0.0;
    double gainSmoothing;
    double lowpassState = 0.0;
    double pickupDelay = 1.0;
    Biquad tone;
};
