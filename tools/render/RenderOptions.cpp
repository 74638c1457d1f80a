/*
 * Turns the command line into settings for a render, and lays those settings over a panel. A
 * single table describes the options, and both the parser and the help text are built from it, so
 * an option added there is understood and listed at once. Parsing finds each option by name and
 * lets its table entry check and store the value, stopping at the first failure. Values are stored
 * along with whether they were given, because the panel they are later applied to may come from a
 * saved state, whose other settings must stay as they are.
 */
#include "RenderOptions.h"

#include "processor/PanelKnob.h"
#include "processor/RoziVudIrAudioProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
// One option of the command line: how --help shows it, whether it takes a value, and what it does.
struct Option
{
    juce::String name;  // "--channel"
    juce::String value; // what --help shows after the name: "clean|lead"
    juce::String help;
    bool takesValue;
    // Checks and stores the value; a failure ends parsing with its message. An option without a
    // value is passed an empty string.
    std::function<juce::Result(RenderOptions&, const juce::String&)> take;
};

// Sets result to true for the word in yes and to false for the one in no; any other text, a
// different case included, fails and leaves result alone.
juce::Result choice(const juce::String& option, const juce::String& value, const char* yes, const char* no,
                    bool& result)
{
    if (value == yes || value == no)
    {
        result = value == yes;
        return juce::Result::ok();
    }
    return juce::Result::fail(option + " must be " + yes + " or " + no + ", not \"" + value + "\"");
}

// The whole text as a finite number, or nothing: "1.2.3", "+-5", "5e-1e2", "0x10", "inf" and "" are not
// numbers. The C library's own reading would take "1.2.3" as 1.2 and depend on the locale.
std::optional<double> numberIn(const juce::String& text)
{
    const std::string digits = text.toStdString();
    const char* begin = digits.data();
    const char* const end = begin + digits.size();
    // "+5" is read as "5", while "+" and "+-5" keep their plus sign and are refused by from_chars.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin; // a plus sign, which from_chars does not take
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars stops at the first character it cannot use, so "1.2.3" ends at the second point
    // and "0x10" at the x; comparing stop with end refuses both. "inf" is read whole and falls to
    // isfinite.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::File fromWorkingDirectory(const juce::String& path)
{
    // getChildFile returns an absolute path as it is, so only relative ones depend on the working
    // directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Every option, in the order --help lists them: the switches and files, then the panel's knobs. A help
// text's further lines start under the first.
std::vector<Option> optionTable()
{
    // Makes the action for an option that names a file, given the member to store it in. The file
    // is not opened here, so a missing one shows up only when it is used.
    const auto file = [](juce::File RenderOptions::*field)
    {
        return [field](RenderOptions& options, const juce::String& value)
        {
            options.*field = fromWorkingDirectory(value);
            return juce::Result::ok();
        };
    };
    std::vector<Option> table{
        {"--channel", "clean|lead", "amplifier channel (clean)", true,
         [](RenderOptions& options, const juce::String& value)
         {
             options.channelGiven = true;
             return choice("--channel", value, "lead", "clean", options.lead);
         }},
        {"--power", "on|off", "power switch; off passes the input through (on)", true,
         [](RenderOptions& options, const juce::String& value)
         {
             options.powerGiven = true;
             return choice("--power", value, "on", "off", options.powerOn);
         }},
        {"--model", "<file>",
         "a model file: one of ours (.json) or a capture (.nam)\n(the channel's built-in model)", true,
         file(&RenderOptions::model)},
        {"--state", "<state>",
         "a state the plug-in saved: its panel and tone; the options\ngiven beside it change what they name",
         true, file(&RenderOptions::state)},
        {"--save-state", "<state>", "write the state of these settings, as the plug-in saves it", true,
         file(&RenderOptions::saveState)},
        {"--cab", "<file>", "a speaker cabinet's impulse response: WAV, AIFF or FLAC, mono or\nstereo (none)",
         true, file(&RenderOptions::cabinet)},
        {"--cab-off",
         {},
         "the cabinet switched off (on)",
         false,
         [](RenderOptions& options, const juce::String&)
         {
             // Stored as a present 0, which differs from an empty optional: empty leaves the base
             // panel's cabinet switch alone.
             options.cabinetOn = 0;
             return juce::Result::ok();
         }},
        {"--normalise", "on|off", "captures brought to one loudness, where they state it (off)", true,
         [](RenderOptions& options, const juce::String& value)
         {
             // choice needs a plain bool to write to, and the setting is an optional int, hence
             // the detour. After a wrong word the 0 stored here does not matter, since parsing
             // fails.
             bool on = false;
             const auto read = choice("--normalise", value, "on", "off", on);
             options.normalise = on ? 1 : 0;
             return read;
         }},
        {"--float",
         {},
         "write 32-bit float samples (24-bit integers)",
         false,
         [](RenderOptions& options, const juce::String&)
         {
             options.floatOutput = true;
             return juce::Result::ok();
         }},
    };
    // The index k is shared by panelKnobs, knobValues and knobGiven; the two arrays hold ten
    // entries, so the table of knobs must not outgrow them.
    for (size_t k = 0; k < panelKnobs.size(); ++k)
    {
        const PanelKnob& knob = panelKnobs[k];
        const juce::String name = juce::String("--") + knob.name;
        // The action runs after this loop has ended, so it holds its own copies of k and name.
        table.push_back({name,
                         {},
                         juce::String(knob.minimum) + " to " + juce::String(knob.maximum) + " (" +
                             juce::String(knob.resetValue) + ")",
                         true,
                         [k, name](RenderOptions& options, const juce::String& value)
                         {
                             const auto number = numberIn(value);
                             if (!number)
                                 return juce::Result::fail(name + " needs a number: '" + value + "'");
                             const PanelKnob& turned = panelKnobs[k];
                             // Both limits are themselves allowed.
                             if (!(*number >= turned.minimum && *number <= turned.maximum))
                                 return juce::Result::fail(name + " " + value + " is out of range (" +
                                                           juce::String(turned.minimum) + " to " +
                                                           juce::String(turned.maximum) + ")");
                             options.knobValues[k] = *number;
                             options.knobGiven[k] = true;
                             return juce::Result::ok();
                         }});
    }
    return table;
}
} // namespace

juce::Result RenderOptions::parse(const juce::StringArray& arguments, RenderOptions& options)
{
    // The reset values only fill the array; panelOver passes over knobs that were not given.
    for (size_t k = 0; k < panelKnobs.size(); ++k)
        options.knobValues[k] = panelKnobs[k].resetValue;

    const auto table = optionTable();
    juce::StringArray files;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Only a double dash marks an option, so an argument such as "-x" counts as a file name.
        if (!argument.startsWith("--"))
        {
            files.add(argument);
            continue;
        }
        // --name value, or --name=value.
        const bool joined = argument.containsChar('=');
        const auto name = joined ? argument.upToFirstOccurrenceOf("=", false, false) : argument;
        const auto option =
            std::find_if(table.begin(), table.end(), [&](const Option& known) { return known.name == name; });
        if (option == table.end())
            return juce::Result::fail("unknown option " + name);
        juce::String value;
        if (!option->takesValue)
        {
            if (joined)
                return juce::Result::fail(name + " takes no value");
        }
        else if (joined)
            value = argument.fromFirstOccurrenceOf("=", false, false);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return juce::Result::fail(name + " needs a value");
        // An option given twice is stored twice, and the later value wins.
        if (const auto taken = option->take(options, value); taken.failed())
            return taken;
    }

    // Input and output stay empty here, which is how renders() tells that only the state is
    // wanted. A single file name is still refused below, even with --save-state.
    if (files.isEmpty() && options.saveState != juce::File())
        return juce::Result::ok();
    if (files.size() != 2)
        return juce::Result::fail("expected an input and an output file, got " + juce::String(files.size()) +
                                  " file names (see --help)");
    options.input = fromWorkingDirectory(files[0]);
    options.output = fromWorkingDirectory(files[1]);
    return juce::Result::ok();
}

PanelSettings RenderOptions::panelOver(PanelSettings base) const
{
    if (powerGiven)
        base.ampState = powerOn ? 1 : 0;
    // The panel counts the lead channel as 0 and the clean one as 1.
    if (channelGiven)
        base.ampChannel = lead ? 0 : 1;
    // Tests whether the switch was given, not its value, so a 0 from --cab-off is applied.
    if (cabinetOn)
        base.cabinetOn = *cabinetOn;
    if (normalise)
        base.normalise = *normalise;
    // Each knob's entry names the member of PanelSettings it turns, so a knob needs no code of its
    // own here.
    for (size_t k = 0; k < panelKnobs.size(); ++k)
        if (knobGiven[k])
            base.*panelKnobs[k].field = static_cast<float>(knobValues[k]);
    return base;
}

juce::String RenderOptions::usage()
{
    juce::String text = "usage: korvalin-render <input> <output.wav> [options]\n"
                        "       korvalin-render --save-state <state> [options]\n"
                        "Runs a WAV, AIFF or FLAC file through the Korvalin amplifier and writes a WAV file\n"
                        "at the input's rate. Options take their value after a space or an '='.\n\n";
    // Two spaces, a name padded to 22 and one more space put the help text at column 25, which is
    // why its further lines are indented by 25.
    for (const auto& option : optionTable())
        text << "  "
             << (option.name + (option.value.isEmpty() ? "" : " " + option.value)).paddedRight(' ', 22) << " "
             << option.help.replace("\n", "\n" + juce::String::repeatedString(" ", 25)) << "\n";
    return text;
}
