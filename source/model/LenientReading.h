#pragma once

#include <juce_core/juce_core.h>

/** Reads one JSON value leniently, as the model files out there expect: numbers may be written as strings,
    a fractional number read for an integer is its integer part, and a value of another type reads as 0
    (the variant's conversions, without their undefined cases). */
class LenientReading
{
  public:
    /** Any thread: the value as an integer. A double outside the int range is clamped to it, and a string
        is read as a 64-bit number first. */
    static int integer(const juce::var& value);

    /** Any thread: the value rounded to the nearest float as IEEE arithmetic does: from FLT_MAX plus half a
        unit in its last place on, magnitudes become infinities (where a plain cast would be undefined), and
        3.4028235e38 is FLT_MAX. */
    static float number(const juce::var& value);
};
