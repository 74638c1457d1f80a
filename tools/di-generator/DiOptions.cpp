/*
 * Reads the command line as option and value pairs and stops with a one-line reason at the first
 * argument it cannot use. Numbers pass through two strict readers, so a value is stored only once
 * it is known to be whole and in range. What is missing is checked after the last argument, since
 * the options may come in any order. The length is kept as a sample count at DiSequence's rate.
 */
#include "DiOptions.h"

#include "DiSequence.h"
#include "GuitarPhrase.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double longestSeconds = 3600.0;

// The whole text must be the number: "12abc" and "" are refused.
bool readInteger(const std::string& text, long long low, long long high, long long& value)
{
    // Keeps out what strtoll would accept by itself: leading spaces and a plus sign. A misplaced
    // minus, as in "5-", gets past this but leaves end on the minus, so the last test refuses it.
    if (text.empty() || text.find_first_not_of("0123456789-") != std::string::npos)
        return false;
    // strtoll reports overflow through errno but never clears it, so an older error would refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool readSeconds(const std::string& text, double& value)
{
    // strtod by itself would also take leading spaces, hexadecimal, "inf" and "nan". Overflow
    // needs no errno check here: 1e999 becomes infinity, which is over the limit.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && value > 0.0 && value <= longestSeconds;
}
} // namespace

std::string DiOptions::parse(const std::vector<std::string>& arguments, DiOptions& options)
{
    bool seedGiven = false;
    bool secondsGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
            return {};
        }
        // Names are checked before a value is looked for, so a mistyped last option is called
        // unknown rather than short of a value.
        if (argument != "--seed" && argument != "--seconds" && argument != "--output" && argument != "--note")
            return argument.rfind("--", 0) == 0 ? "unknown option " + argument
                                                : "unexpected argument \"" + argument + "\" (see --help)";
        if (i + 1 >= arguments.size())
            return argument + " needs a value";
        // Steps past the value, whatever it looks like: "--seed --help" is refused as a bad number
        // and does not show the help.
        const auto& value = arguments[++i];

        if (argument == "--seed")
        {
            long long seed = 0;
            if (!readInteger(value, 0, 4294967295LL, seed))
                return "--seed needs a whole number from 0 to 4294967295, not \"" + value + "\"";
            options.seed = static_cast<std::uint32_t>(seed);
            seedGiven = true;
        }
        else if (argument == "--seconds")
        {
            double seconds = 0.0;
            // The range alone would let through a length that rounds to no samples: 0.00001 s is
            // 0.441 of a sample.
            if (!readSeconds(value, seconds) || std::llround(seconds * DiSequence::sampleRate) < 1)
                return "--seconds needs a length in seconds, above 0 and at most 3600, not \"" + value + "\"";
            options.samples = static_cast<std::size_t>(std::llround(seconds * DiSequence::sampleRate));
            secondsGiven = true;
        }
        else if (argument == "--output")
        {
            if (value.empty())
                return "--output needs a file name";
            options.output = value;
        }
        else
        {
            long long note = 0;
            if (!readInteger(value, GuitarPhrase::lowestNote, GuitarPhrase::highestNote, note))
                return "--note needs a MIDI note from 40 (E2) to 88 (E6), not \"" + value + "\"";
            options.note = static_cast<int>(note);
        }
    }
    if (!secondsGiven)
        return "--seconds is missing (see --help)";
    if (options.output.empty())
        return "--output is missing (see --help)";
    // A single note can do without a seed, as options.seed then keeps its default of 1.
    if (!seedGiven && !options.note)
        return "--seed is missing: give each set of material (training, validation, test) its own";
    return {};
}

std::string DiOptions::usage()
{
    return "usage: korvalin-di --seed N --seconds S --output di.wav\n"
           "       korvalin-di --note MIDI --seconds S --output note.wav [--seed N]\n"
           "Writes guitar-like DI material, mono 32-bit float at 44.1 kHz, exactly S seconds long and the\n"
           "same for the same seed: single notes over the whole neck, strummed chords, palm mutes, bends,\n"
           "soft to hard picking, sine sweeps and silence, in short phrases in an order the seed chooses.\n\n"
           "  --seed N       0 to 4294967295; use different seeds for training, validation and test\n"
           "  --seconds S    length, above 0 and at most 3600\n"
           "  --output FILE  the WAV file to write\n"
           "  --note MIDI    instead, one note ringing for S seconds, 40 (E2) to 88 (E6); the seed\n"
           "                 picks its pluck (1)\n";
}
