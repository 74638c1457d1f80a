#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** Notes played on a six-string guitar, rendered with one PluckedString per note. A string sounds one
    note at a time: plucking it again damps what it was playing. */
class GuitarPhrase
{
  public:
    /** MIDI notes of the open strings, low E to high E, and the range of the 24-fret neck. */
    static constexpr std::array<int, 6> openStrings{40, 45, 50, 55, 59, 64};
    static constexpr int frets = 24;
    static constexpr int lowestNote = openStrings.front();
    static constexpr int highestNote = openStrings.back() + frets;

    /** The instrument and the hand: distances from the bridge are fractions of the scale length. */
    struct Setup
    {
        double pickupDistance = 0.13; // 0.06 a bridge pickup to 0.25 a neck pickup
        double pluckDistance = 0.15;
        double toneFrequency = 4000.0; // pickup resonance, Hz; the tone control lowers it
        double toneQ = 1.0;
        double pickHardness = 0.7; // the pick's brightness at full strength
    };

    /** A pitch glide of the fretted note: up over `rise` seconds, held, and back over `fall` (none when
        zero). Times in seconds after the note starts. */
    struct Bend
    {
        double semitones = 0.0;
        double start = 0.0;
        double rise = 0.15;
        double hold = 0.3;
        double fall = 0.15;

        double semitonesAt(double seconds) const;
    };

    struct Note
    {
        double start;    // seconds
        double duration; // seconds until damped
        int midiNote;
        int string;      // 0 the low E to 5 the high E
        double velocity; // 0 to 1: loudness and brightness of the pick
        double mute = 0.0;
        Bend bend = {};
    };

    GuitarPhrase(const Setup& setup, std::uint32_t seed);

    /** The string nearest the hand's fret position that can play midiNote. */
    static int stringFor(int midiNote, int handPosition);

    void play(const Note& note);

    /** Strums the chord's notes, on consecutive strings from firstString up, `spacing` seconds apart: a
        downstroke from the lowest string, an upstroke from the highest. All are damped together. */
    void strum(double start, double duration, int firstString, const std::vector<int>& chord, double spacing,
               bool upstroke, double velocity, double mute = 0.0);

    /** The phrase, with every note's damped tail, scaled so that its peak is `peak`. */
    std::vector<float> render(double sampleRate, double peak) const;

  private:
    void renderNote(const Note& note, double duration, std::uint32_t noteSeed, double sampleRate,
                    std::vector<double>& output) const;

    Setup setup;
    std::uint32_t seed;
    std::vector<Note> notes;
};
