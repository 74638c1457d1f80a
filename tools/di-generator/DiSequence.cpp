/*
 * Builds the material by drawing one kind of phrase at a time from a deck and appending it until
 * there are enough samples. The choices made here come from one seeded generator, so the order of
 * the draws is part of the result: adding or moving one changes what follows for the same seed.
 * One high-pass filter runs on from phrase to phrase.
 */
#include "DiSequence.h"

#include "SineSweep.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double dcCorner = 10.0;
constexpr double butterworthQ = 0.70710678118654752;
} // namespace

DiSequence::DiSequence(std::uint32_t seed)
    : random(seed), composer(random, sampleRate),
      dcBlocker(Biquad::highpass(dcCorner, butterworthQ, sampleRate))
{
}

std::vector<float> DiSequence::render(std::size_t length)
{
    output.reserve(length);
    while (output.size() < length)
    {
        switch (deal())
        {
            case Kind::melody:
                append(composer.melody());
                break;
            case Kind::chords:
                append(composer.chords());
                break;
            case Kind::chugs:
                append(composer.chugs());
                break;
            case Kind::bends:
                append(composer.bends());
                break;
            case Kind::swell:
                append(composer.swell());
                break;
            case Kind::sweep:
            {
                // Drawn in separate statements because C++ leaves the evaluation order of function
                // arguments open, and the draws must keep theirs.
                const double seconds = random.between(2.0, 4.0);
                const double amplitude = random.logBetween(0.05, 0.5);
                append(SineSweep(20.0, 20000.0, seconds, amplitude).render(sampleRate));
                break;
            }
            case Kind::silence:
                appendSilence();
                break;
        }
    }
    // The last phrase usually runs past the end and is cut off there.
    output.resize(length);
    return output;
}

DiSequence::Kind DiSequence::deal()
{
    // Another deck goes on when what is left would make a kind follow itself.
    if (std::all_of(deck.begin(), deck.end(), [this](Kind kind) { return kind == previous; }))
        deck.insert(deck.end(), {Kind::melody, Kind::melody, Kind::chords, Kind::chords, Kind::chugs,
                                 Kind::chugs, Kind::bends, Kind::swell, Kind::sweep, Kind::silence});
    // Never empty: an empty deck counts as all alike above and is refilled. If one melody is left
    // after a melody, it joins the ten new cards, and 8 of the 11 can be picked.
    std::vector<std::size_t> others;
    for (std::size_t k = 0; k < deck.size(); ++k)
        if (deck[k] != previous)
            others.push_back(k);
    const std::size_t pick = others[static_cast<std::size_t>(random.below(static_cast<int>(others.size())))];
    previous = deck[pick];
    deck.erase(deck.begin() + static_cast<std::ptrdiff_t>(pick));
    return previous;
}

void DiSequence::append(const std::vector<float>& samples)
{
    for (const float value : samples)
        output.push_back(static_cast<float>(dcBlocker.process(value)));
}

void DiSequence::appendSilence()
{
    // A stretch of exact zero and one of a quiet DI's hiss, -90 to -70 dB, in either order.
    const auto zeros = static_cast<std::size_t>(random.between(0.25, 1.0) * sampleRate);
    const auto hissLength = static_cast<std::size_t>(random.between(0.25, 1.0) * sampleRate);
    // Uniform noise between -a and a has an RMS of a / sqrt(3), so an RMS of 3e-4 needs peaks of
    // about 5.2e-4.
    const double hissLevel = random.logBetween(3e-5, 3e-4) * std::sqrt(3.0); // uniform noise of that RMS
    std::vector<float> hiss(hissLength);
    for (auto& value : hiss)
        value = static_cast<float>(hissLevel * (2.0 * random.uniform() - 1.0));
    const bool zerosFirst = random.chance(0.5);
    if (!zerosFirst)
        append(hiss);
    // Bypasses append, as the filter's decaying tail would keep these samples from being exactly
    // zero.
    output.insert(output.end(), zeros, 0.0f);
    if (zerosFirst)
        append(hiss);
}
