#pragma once

#include "Biquad.h"
#include "PhraseComposer.h"
#include "SeededRandom.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** The DI material: short phrases one after another, their kinds dealt from a shuffled deck so that every
    kind comes round every half minute or so and no kind follows itself. All goes through a gentle
    10 Hz high-pass, as a pickup has no DC, except the stretches of exact silence. */
class DiSequence
{
  public:
    static constexpr double sampleRate = 44100.0;

    explicit DiSequence(std::uint32_t seed);

    /** The material, exactly `length` samples of it. */
    std::vector<float> render(std::size_t length);

  private:
    enum class Kind
    {
        melody,
        chords,
        chugs,
        bends,
        swell,
        sweep,
        silence
    };

    Kind deal();
    void append(const std::vector<float>& samples);
    void appendSilence();

    SeededRandom random;
    PhraseComposer composer;
    Biquad dcBlocker;
    std::vector<Kind> deck;
    Kind previous = Kind::silence;
    std::vector<float> output;
};
