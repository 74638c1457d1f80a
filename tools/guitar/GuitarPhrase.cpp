/*
 * Collects notes and turns them into sound in one go. play() and strum() only queue; render()
 * sorts a copy, cuts notes that are struck over, adds up one synthesised string per note and
 * scales the sum. It leaves the queue as it was, so rendering again gives the same samples.
 */
#include "GuitarPhrase.h"

#include "PluckedString.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// A damped string is silent (below -200 dB) this long after the hand lands on it.
constexpr double tailSeconds = 0.2;

// Runs from 0 to 1 with zero slope at both ends, so a glide starts and stops without a kink in
// pitch.
double smoothStep(double x)
{
    return x * x * (3.0 - 2.0 * x);
}
} // namespace

double GuitarPhrase::Bend::semitonesAt(double seconds) const
{
    // t is measured anew from the start of each stage. With the default times and 2 semitones,
    // 0.075 s gives 1, 0.3 s gives 2 and 0.6 s gives 0. A rise or fall of zero skips its branch,
    // so nothing divides by it.
    double t = seconds - start;
    if (t < 0.0)
        return 0.0;
    if (t < rise)
        return semitones * smoothStep(t / rise);
    t -= rise;
    if (t < hold)
        return semitones;
    t -= hold;
    return t < fall ? semitones * (1.0 - smoothStep(t / fall)) : 0.0;
}

GuitarPhrase::GuitarPhrase(const Setup& guitar, std::uint32_t phraseSeed) : setup(guitar), seed(phraseSeed) {}

int GuitarPhrase::stringFor(int midiNote, int handPosition)
{
    int best = 0;
    for (int string = 0; string < static_cast<int>(openStrings.size()); ++string)
    {
        const int fret = midiNote - openStrings[static_cast<std::size_t>(string)];
        const int bestFret = midiNote - openStrings[static_cast<std::size_t>(best)];
        // On a tie the higher string wins: note 59 with the hand at 2 is fret 4 on string 3 or
        // fret 0 on string 4, and string 4 is taken. A note below the low E fits no string and
        // falls back to 0.
        if (fret >= 0 && fret <= frets && std::abs(fret - handPosition) <= std::abs(bestFret - handPosition))
            best = string;
    }
    return best;
}

void GuitarPhrase::play(const Note& note)
{
    notes.push_back(note);
}

void GuitarPhrase::strum(double start, double duration, int firstString, const std::vector<int>& chord,
                         double spacing, bool upstroke, double velocity, double mute)
{
    const auto count = chord.size();
    for (std::size_t k = 0; k < count; ++k)
    {
        // Taking the offset from the duration too makes the strings end together. Three notes 0.01
        // s apart on an upstroke start 0.02, 0.01 and 0 s late.
        const double offset = spacing * static_cast<double>(upstroke ? count - 1 - k : k);
        notes.push_back(
            {start + offset, duration - offset, chord[k], firstString + static_cast<int>(k), velocity, mute});
    }
}

std::vector<float> GuitarPhrase::render(double sampleRate, double peak) const
{
    auto ordered = notes;
    // A note's seed comes from its place in this order, so notes with equal starts must keep the
    // order they were queued in.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    double end = 0.0;
    for (const auto& note : ordered)
        end = std::max(end, note.start + note.duration + tailSeconds);

    std::vector<double> output(static_cast<std::size_t>(std::ceil(end * sampleRate)), 0.0);
    for (std::size_t i = 0; i < ordered.size(); ++i)
    {
        // A later note on the same string ends this one at its start; the damped tail still sounds
        // under the new note for a moment.
        double duration = ordered[i].duration;
        const auto again = std::find_if(ordered.begin() + static_cast<std::ptrdiff_t>(i) + 1, ordered.end(),
                                        [&](const Note& n) { return n.string == ordered[i].string; });
        if (again != ordered.end())
            duration = std::min(duration, again->start - ordered[i].start);
        renderNote(ordered[i], duration, seed + static_cast<std::uint32_t>(i), sampleRate, output);
    }

    double loudest = 0.0;
    for (const double value : output)
        loudest = std::max(loudest, std::abs(value));
    // A silent or empty phrase gets gain 0 instead of a division by zero.
    const double gain = loudest > 0.0 ? peak / loudest : 0.0;
    std::vector<float> samples(output.size());
    std::transform(output.begin(), output.end(), samples.begin(),
                   [gain](double value) { return static_cast<float>(gain * value); });
    return samples;
}

void GuitarPhrase::renderNote(const Note& note, double duration, std::uint32_t noteSeed, double sampleRate,
                              std::vector<double>& output) const
{
    // The pick and the pickup stay put while the fretting hand shortens the string, so their places as
    // fractions of the vibrating length grow up the neck.
    const double length =
        std::pow(2.0, -(note.midiNote - openStrings[static_cast<std::size_t>(note.string)]) / 12.0);
    PluckedString::Pluck pluck;
    pluck.frequency = 440.0 * std::pow(2.0, (note.midiNote - 69) / 12.0);
    pluck.seed = noteSeed;
    // Even the softest stroke keeps 40% of the pick's hardness.
    pluck.hardness = std::clamp(setup.pickHardness * (0.4 + 0.6 * note.velocity), 0.0, 1.0);
    // At the 12th fret length is 0.5, so a pluck at 0.15 becomes 0.3. High up the neck the 0.45
    // limit keeps both places short of the string's middle.
    pluck.pluckPosition = std::min(0.45, setup.pluckDistance / length);
    pluck.pickupPosition = std::min(0.45, setup.pickupDistance / length);
    pluck.toneFrequency = setup.toneFrequency;
    pluck.toneQ = setup.toneQ;
    pluck.mute = note.mute;
    PluckedString string(pluck, sampleRate);

    const auto first = static_cast<std::size_t>(std::llround(note.start * sampleRate));
    const auto damped = first + static_cast<std::size_t>(std::llround(std::max(0.0, duration) * sampleRate));
    // Start and duration are rounded separately and can add up to a sample past the buffer, hence
    // the limit.
    const auto last = std::min(output.size(), damped + static_cast<std::size_t>(tailSeconds * sampleRate));
    for (std::size_t n = first; n < last; ++n)
    {
        // Bending stops here for good: bend() would retune the string and replace the loop delay
        // that damp() holds.
        if (n == damped)
            string.damp();
        else if (n < damped && note.bend.semitones != 0.0)
            string.bend(note.bend.semitonesAt(static_cast<double>(n - first) / sampleRate));
        output[n] += note.velocity * string.next();
    }
}
