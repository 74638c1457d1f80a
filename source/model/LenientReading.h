#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Reads one JSON value leniently, as the model files out there expect: numbers may be written as strings,
    a fractional number read for an integer is its integer part, and a value of another type reads as 0
    (the variant's conversions). What cannot be read right is not guessed at: an integer outside the 32-bit
    range and a number that is not a finite float are reported, for the checks to refuse where a layer
    takes the value. */
class LenientReading
{
  public:
    /** How a number read for a float came out. */
    enum class Kind
    {
        finite,
        outOfRange, // a finite number beyond the float range, such as 1e39 or a million digits
        infinite,   // a string that says infinity ("inf", "Infinity")
        notANumber  // "nan", or a string that holds no number
    };

    struct Number
    {
        float value; // the nearest float; an infinity or a NaN when the kind is not finite
        Kind kind;
    };

    struct Integer
    {
        int value;           // 0 when out of range
        bool inRange;        // false for a number outside the 32-bit range, infinities included
        std::string written; // the value as the file wrote it, quoted short when it is a string
    };

    /** Any thread: the value as an integer. A string reads as the number it holds (0 if it holds none). */
    static Integer integer(const juce::var& value);

    /** Any thread: the value rounded to the nearest float as IEEE arithmetic does, from its exact decimal
        value when it is a string. */
    static Number number(const juce::var& value);

    /** Any thread: how a refusal says what a number of that kind is: "out of the float range", "infinite",
        "not a number" (empty for a finite one). */
    static const char* describe(Kind kind);
};
