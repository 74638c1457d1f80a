#pragma once

#include <juce_core/juce_core.h>

/** Checks JSON text for what the framework's parser cannot take before the parser sees it: it recurses once
    per nesting level, reads past the end of the text after a minus sign that ends it, and adds integer
    digits up in 64 bits and exponent digits in an int without a limit. The bounds are ModelLimits'. */
class JsonPreScan
{
  public:
    /** Any thread: ok when the parser can take the text; otherwise why not, as a phrase that follows the
        file's name ("nests deeper than 64 levels"). */
    static juce::Result check(const juce::String& text);
};
