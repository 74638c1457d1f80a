#pragma once

#include "GuitarPhrase.h"
#include "SeededRandom.h"

#include <array>
#include <cstddef>
#include <vector>

/** Makes up short guitar phrases of each kind the material needs, rendered at their own dynamics: soft
    phrases peak at about 0.03, hard ones at 0.6 of full scale. Each random draw is a statement of its
    own, so that no compiler's order of evaluating arguments can change the material. */
class PhraseComposer
{
  public:
    PhraseComposer(SeededRandom& random, double sampleRate);

    /** Single notes in a register anywhere from the low E to the high E's 24th fret. */
    std::vector<float> melody();

    /** Strummed open, barre and power chords, down- and upstrokes of 3 to 6 strings. */
    std::vector<float> chords();

    /** Palm-muted chugs on the low strings, with the odd open accent. */
    std::vector<float> chugs();

    /** Notes on the high strings bent up to two semitones, mostly released again. */
    std::vector<float> bends();

    /** A note or chord repeated from soft to hard picking or back. */
    std::vector<float> swell();

  private:
    struct Dynamics
    {
        double velocity;
        double peak;
    };

    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& choices)
    {
        return choices[static_cast<std::size_t>(random.below(static_cast<int>(N)))];
    }

    GuitarPhrase guitar();
    Dynamics dynamics();
    double beat();
    double phraseSeconds();
    std::vector<int> chord(int& firstString);

    SeededRandom& random;
    double sampleRate;
};
