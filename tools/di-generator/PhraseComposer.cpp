/*
 * Turns random draws into timed notes on a newly drawn guitar and renders them to samples. The
 * phrase methods share one pattern: guitar() first, then the settings that hold for the whole
 * phrase, then a loop that queues notes, and last render() at the phrase's peak. They draw from
 * one generator held by reference, so a draw added, removed or moved changes the rest of this
 * phrase and the phrases after it. swell() does without dynamics(), because its strength has to
 * travel from one end of the range to the other.
 */
#include "PhraseComposer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int lowestNote = GuitarPhrase::lowestNote;
constexpr int highestNote = GuitarPhrase::highestNote;

struct Shape
{
    int firstString;
    std::vector<int> frets;
};

// Open chords; muted strings are at the low end only, so each shape is a run of consecutive strings.
const std::array<Shape, 10> openShapes{{
    {0, {0, 2, 2, 1, 0, 0}}, // E
    {0, {0, 2, 2, 0, 0, 0}}, // Em
    {0, {0, 2, 0, 1, 0, 0}}, // E7
    {0, {3, 2, 0, 0, 0, 3}}, // G
    {1, {0, 2, 2, 2, 0}},    // A
    {1, {0, 2, 2, 1, 0}},    // Am
    {1, {0, 2, 0, 2, 0}},    // A7
    {1, {3, 2, 0, 1, 0}},    // C
    {2, {0, 2, 3, 2}},       // D
    {2, {0, 2, 3, 1}},       // Dm
}};

// Barre chords, as fret offsets from the barre.
const std::array<Shape, 4> barreShapes{{
    {0, {0, 2, 2, 1, 0, 0}}, // E shape
    {0, {0, 2, 2, 0, 0, 0}}, // Em shape
    {1, {0, 2, 2, 2, 0}},    // A shape
    {1, {0, 2, 2, 1, 0}},    // Am shape
}};

// Entry k of the shape lies on string firstString + k, so firstString plus the number of frets
// must not exceed six. The A shape at barre 3 gives 45+0+3, 50+2+3, 55+2+3, 59+2+3 and 64+0+3,
// which is 48, 55, 60, 64, 67: a C major chord.
std::vector<int> notesOf(const Shape& shape, int barre)
{
    std::vector<int> notes;
    for (std::size_t k = 0; k < shape.frets.size(); ++k)
        notes.push_back(GuitarPhrase::openStrings[static_cast<std::size_t>(shape.firstString) + k] +
                        shape.frets[k] + barre);
    return notes;
}

// Root, fifth and octave on three strings from the root's.
std::vector<int> powerChord(int rootString, int fret)
{
    // The three notes need two more strings above the root's, so rootString may be 3 at most. From
    // string 2 the octave lies three frets above the root instead of two, because strings 3 and 4
    // are four semitones apart, not five.
    const int root = GuitarPhrase::openStrings[static_cast<std::size_t>(rootString)] + fret;
    return {root, root + 7, root + 12};
}
} // namespace

PhraseComposer::PhraseComposer(SeededRandom& generator, double rate) : random(generator), sampleRate(rate) {}

GuitarPhrase PhraseComposer::guitar()
{
    const std::array<double, 3> pickups{0.06, 0.13, 0.24}; // bridge, middle, neck
    GuitarPhrase::Setup setup;
    setup.pickupDistance = pick(pickups);
    // Up to 10% either way, so that the pickups don't sit at just three places: the neck one ends
    // up between 0.216 and 0.264.
    setup.pickupDistance *= random.between(0.9, 1.1);
    setup.pluckDistance = random.between(0.08, 0.3);
    setup.toneFrequency = random.logBetween(1800.0, 7000.0);
    setup.toneQ = random.between(0.7, 2.2);
    setup.pickHardness = random.between(0.4, 1.0);
    return GuitarPhrase(setup, random.seed());
}

PhraseComposer::Dynamics PhraseComposer::dynamics()
{
    // One number from soft to hard sets both how hard the pick strikes and how loud the pickup is.
    const double strength = random.uniform();
    // Velocity rises linearly from 0.1 to 1, the peak exponentially from 0.03 to 0.6, so equal
    // steps of strength are equal steps in decibels. A strength of 0.5 gives velocity 0.55 and
    // peak 0.134.
    return {0.1 + 0.9 * strength, 0.03 * std::pow(20.0, strength)};
}

double PhraseComposer::beat()
{
    // Seconds per beat at 70 to 160 beats a minute: about 0.86 down to 0.375.
    return 60.0 / random.between(70.0, 160.0);
}

double PhraseComposer::phraseSeconds()
{
    // Short enough that every few seconds bring something else.
    return random.between(2.0, 4.5);
}

// Returns the notes from the lowest string up and sets firstString to the string of the first one;
// strum() needs the two together.
std::vector<int> PhraseComposer::chord(int& firstString)
{
    const int kind = random.below(3);
    if (kind == 0)
    {
        const auto& shape = pick(openShapes);
        firstString = shape.firstString;
        return notesOf(shape, 0);
    }
    if (kind == 1)
    {
        const auto& shape = pick(barreShapes);
        firstString = shape.firstString;
        // Barres at frets 1 to 10; the shapes reach two frets further, so 12 is the highest fret
        // used.
        return notesOf(shape, 1 + random.below(10));
    }
    firstString = random.below(3);
    return powerChord(firstString, random.below(13));
}

std::vector<float> PhraseComposer::melody()
{
    auto phrase = guitar();
    const auto [velocity, peak] = dynamics();
    const double unit = beat();
    const double seconds = phraseSeconds();
    // Lengths in beats. A value listed twice is drawn twice as often.
    const std::array<double, 7> lengths{0.25, 0.5, 0.5, 1.0, 1.0, 1.5, 2.0};
    // No step is zero, so a note repeats only when the clamp below holds it at the edge of its
    // range.
    const std::array<int, 14> steps{-7, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 7, 12, -12};
    const int centre = lowestNote + random.below(highestNote - lowestNote + 1);
    const int hand = random.below(16);
    const bool legato = random.chance(0.5);
    int note = centre;
    for (double t = 0.02; t < seconds;)
    {
        const double length = unit * pick(lengths);
        // The note that reaches the end of the phrase gets a ringing time of its own, unrelated to
        // the beat.
        const bool last = t + length >= seconds;
        // Legato notes last longer than the distance to the next one, so they overlap when the
        // next is on another string; on the same string render() cuts them short.
        const double duration = last
                                    ? random.between(0.5, 2.0)
                                    : length * (legato ? random.between(1.0, 2.5) : random.between(0.4, 0.9));
        const double strength = velocity * random.between(0.75, 1.0);
        const double mute = random.chance(0.1) ? random.between(0.5, 1.0) : 0.0;
        phrase.play({t, duration, note, GuitarPhrase::stringFor(note, hand), strength, mute});
        t += length;
        // Keeps the line within nine semitones of its centre and on the neck. With centre 40 the
        // range is 40 to 49, so a step of -12 from 45 lands on 40.
        note = std::clamp(note + pick(steps), std::max(lowestNote, centre - 9),
                          std::min(highestNote, centre + 9));
    }
    return phrase.render(sampleRate, peak);
}

std::vector<float> PhraseComposer::chords()
{
    auto phrase = guitar();
    const auto [velocity, peak] = dynamics();
    const double unit = beat();
    const double seconds = phraseSeconds();
    const double spacing = random.between(0.003, 0.025);
    // The time is tested between chords only: a chord begun before the end gets its remaining
    // strokes even if they pass it.
    for (double t = 0.02; t < seconds;)
    {
        int firstString = 0;
        const auto notes = chord(firstString);
        const int strums = 1 + random.below(4);
        for (int s = 0; s < strums; ++s)
        {
            // Downstrokes on the beat take the whole chord, or its lower strings; upstrokes between take
            // the top three or four. The chord's last stroke rings on, longest at the end of the phrase.
            const bool upstroke = s % 2 == 1;
            const auto size = static_cast<int>(notes.size());
            // A six-string chord gives 5 or 6 strings to a downstroke and 3 or 4 to an upstroke. A
            // three-note power chord gives 3 to both, so the slice below stays inside the chord.
            const int strings =
                upstroke ? std::min(size, 3 + random.below(2)) : std::max(3, size - random.below(2));
            // An upstroke leaves out the lower strings. With 4 of 6 strings skip is 2, and strum()
            // must then start at firstString + 2 to keep the notes on their own strings.
            const int skip = upstroke ? size - strings : 0;
            const std::vector<int> struck(notes.begin() + skip, notes.begin() + skip + strings);
            const bool held = s + 1 == strums;
            const double length = unit * (held ? random.between(1.0, 3.0) : 0.5);
            const double duration =
                held && t + length >= seconds ? random.between(1.0, 2.5) : length * random.between(0.7, 1.0);
            const double gap = spacing * random.between(0.8, 1.25);
            const double strength =
                velocity * (upstroke ? random.between(0.6, 0.85) : random.between(0.85, 1.0));
            phrase.strum(t, duration, firstString + skip, struck, gap, upstroke, strength);
            t += length;
        }
    }
    return phrase.render(sampleRate, peak);
}

std::vector<float> PhraseComposer::chugs()
{
    auto phrase = guitar();
    const auto [velocity, peak] = dynamics();
    // Chugs run at two or four to the beat.
    const double unit = beat() * (random.chance(0.5) ? 0.5 : 0.25);
    const double seconds = phraseSeconds();
    const int rootString = random.below(2);
    const int fret = random.below(8);
    const int strings = 1 + random.below(3);
    for (double t = 0.02; t < seconds;)
    {
        // Mostly chugs with the hand on the strings, now and then an open accent; sometimes up a fourth.
        const bool accent = random.chance(0.15);
        // Five frets up on the same strings. The root's fret is at most 7 + 5 = 12.
        const int shift = random.chance(0.2) ? 5 : 0;
        auto notes = powerChord(rootString, fret + shift);
        // Cuts the chord from the top: one string leaves the root, two add the fifth, three keep
        // the octave.
        notes.resize(static_cast<std::size_t>(strings));
        const double length = unit * (accent ? 2.0 : 1.0);
        const double duration = length * random.between(0.6, 1.0);
        const double gap = random.between(0.002, 0.006);
        const double strength = velocity * (accent ? 1.0 : random.between(0.7, 0.95));
        const double mute = accent ? 0.0 : random.between(0.6, 1.0);
        phrase.strum(t, duration, rootString, notes, gap, false, strength, mute);
        t += length;
    }
    return phrase.render(sampleRate, peak);
}

std::vector<float> PhraseComposer::bends()
{
    auto phrase = guitar();
    const auto [velocity, peak] = dynamics();
    const double seconds = phraseSeconds();
    const std::array<double, 4> amounts{1.0, 2.0, 2.0, 0.5};
    for (double t = 0.02; t < seconds;)
    {
        const int string = 2 + random.below(4);
        // Frets 5 to 17 on the D string or higher.
        const int note = GuitarPhrase::openStrings[static_cast<std::size_t>(string)] + 5 + random.below(13);
        GuitarPhrase::Bend bend;
        if (random.chance(0.7))
        {
            bend.semitones = pick(amounts);
            bend.start = random.between(0.02, 0.2);
            bend.rise = random.between(0.08, 0.3);
            bend.hold = random.between(0.1, 0.6);
            // Now and then the bend is held to the end of the note instead of released.
            bend.fall = random.chance(0.8) ? random.between(0.1, 0.3) : 0.0;
        }
        // A note without a bend keeps the default times, 0 + 0.15 + 0.3 + 0.15 = 0.6 s, and so
        // lasts 0.7 to 1.2 s.
        const double released = bend.start + bend.rise + bend.hold + bend.fall;
        // With no fall the note must end just as the hold does, because semitonesAt() drops
        // straight to zero after it and the pitch would jump.
        const double duration = bend.fall > 0.0 ? released + random.between(0.1, 0.6) : released;
        const double strength = velocity * random.between(0.8, 1.0);
        phrase.play({t, duration, note, string, strength, 0.0, bend});
        t += duration + random.between(0.0, 0.15);
    }
    return phrase.render(sampleRate, peak);
}

std::vector<float> PhraseComposer::swell()
{
    auto phrase = guitar();
    const double unit = random.between(0.25, 0.6);
    int firstString = 0;
    const auto notes = random.chance(0.5) ? chord(firstString) : std::vector<int>{};
    const int single = lowestNote + random.below(highestNote - lowestNote + 1);
    // Six to ten strokes, so the division by count - 1 below is never by zero.
    const int count = 6 + random.below(5);
    const bool louder = random.chance(0.5);
    for (int k = 0; k < count; ++k)
    {
        // From a touch of the pick (0.05) to full strength, in even steps of loudness.
        const double step = static_cast<double>(louder ? k : count - 1 - k) / (count - 1);
        // Equal ratios between strokes: with six of them each differs from its neighbour by a
        // factor of 20^(1/5), about 1.82 or 5.2 dB.
        const double velocity = 0.05 * std::pow(20.0, step);
        const double t = 0.02 + unit * k;
        if (notes.empty())
            phrase.play({t, unit * 0.9, single, GuitarPhrase::stringFor(single, 5), velocity});
        else
            phrase.strum(t, unit * 0.9, firstString, notes, 0.008, false, velocity);
    }
    // One gain scales the whole phrase, so the ratios between strokes survive and the peak sets
    // the level of the loudest.
    return phrase.render(sampleRate, random.between(0.45, 0.6));
}
