#pragma once

#include <juce_core/juce_core.h>

/** Checks JSON text for what the framework's parser cannot take before the parser sees it: it recurses once
    per nesting level, reads past the end of the text after a minus sign that ends it, adds integer digits
    up in 64 bits and exponent digits in an int without a limit, inserts each key of an object in linear
    time, and spends far more memory on a small value than its text takes. The bounds are ModelLimits'. */
class JsonPreScan
{
  public:
    /** Any thread: ok when the parser can take the text within the bounds; otherwise why not, as a phrase
        that follows the file's name ("nests deeper than 64 levels"). */
    static juce::Result check(const juce::String& text);
};
