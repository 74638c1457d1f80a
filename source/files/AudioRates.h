#pragma once

/** The sample rates that audio files are read and written at: what a host runs at and every WAV reader
    opens. A rate outside them is refused by name, never wrapped into a header no reader opens. */
class AudioRates
{
  public:
    static constexpr int lowest = 1;
    static constexpr int highest = 768000;

    /** Whether a file at rate Hz is read or written. Any thread. */
    static constexpr bool holds(double rate) { return rate >= lowest && rate <= highest; }
};
