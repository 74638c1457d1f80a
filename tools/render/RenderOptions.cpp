#include "RenderOptions.h"

#include "processor/PanelKnob.h"
#include "processor/RoziVudIrAudioProcessor.h"

namespace
{
juce::Result parseChoice(const juce::String& option, const juce::String& value, const char* yes,
                         const char* no, bool& result)
{
    if (value == yes || value == no)
    {
        result = value == yes;
        return juce::Result::ok();
    }
    return juce::Result::fail(option + " must be " + yes + " or " + no + ", not \"" + value + "\"");
}

bool isNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly("0123456789+-.eE") &&
           trimmed.containsAnyOf("0123456789");
}
} // namespace

juce::Result RenderOptions::parse(const juce::StringArray& arguments, RenderOptions& options)
{
    for (size_t k = 0; k < panelKnobs.size(); ++k)
        options.knobValues[k] = panelKnobs[k].resetValue;

    juce::StringArray files;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (!argument.startsWith("--"))
        {
            files.add(argument);
            continue;
        }
        if (argument == "--float")
        {
            options.floatOutput = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return juce::Result::fail(argument + " needs a value");
        const auto value = arguments[++i];

        if (argument == "--channel")
        {
            bool lead = false;
            if (auto r = parseChoice(argument, value, "lead", "clean", lead); r.failed())
                return r;
            options.lead = lead;
            options.channelGiven = true;
        }
        else if (argument == "--power")
        {
            bool on = true;
            if (auto r = parseChoice(argument, value, "on", "off", on); r.failed())
                return r;
            options.powerOn = on;
            options.powerGiven = true;
        }
        else if (argument == "--model")
            options.model = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (argument == "--state")
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (argument == "--save-state")
            options.saveState = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else
        {
            const auto knob =
                std::find_if(panelKnobs.begin(), panelKnobs.end(),
                             [&](const PanelKnob& k) { return argument == juce::String("--") + k.name; });
            if (knob == panelKnobs.end())
                return juce::Result::fail("unknown option " + argument);
            if (!isNumber(value))
                return juce::Result::fail(argument + " needs a number, not \"" + value + "\"");
            const double number = value.getDoubleValue();
            if (!(number >= knob->minimum && number <= knob->maximum))
                return juce::Result::fail(argument + " " + value + " is out of range (" +
                                          juce::String(knob->minimum) + " to " + juce::String(knob->maximum) +
                                          ")");
            options.knobValues[static_cast<size_t>(knob - panelKnobs.begin())] = number;
            options.knobGiven[static_cast<size_t>(knob - panelKnobs.begin())] = true;
        }
    }

    if (files.isEmpty() && options.saveState != juce::File())
        return juce::Result::ok();
    if (files.size() != 2)
        return juce::Result::fail("expected an input and an output file, got " + juce::String(files.size()) +
                                  " file names (see --help)");
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile(files[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile(files[1]);
    return juce::Result::ok();
}

PanelSettings RenderOptions::panelOver(PanelSettings base) const
{
    if (powerGiven)
        base.ampState = powerOn ? 1 : 0;
    if (channelGiven)
        base.ampChannel = lead ? 0 : 1;
    for (size_t k = 0; k < panelKnobs.size(); ++k)
        if (knobGiven[k])
            base.*panelKnobs[k].field = static_cast<float>(knobValues[k]);
    return base;
}

juce::String RenderOptions::usage()
{
    juce::String text =
        "usage: korvalin-render <input> <output.wav> [options]\n"
        "       korvalin-render --save-state <state> [options]\n"
        "Runs a WAV, AIFF or FLAC file through the Korvalin amplifier and writes a WAV file\n"
        "at the input's rate.\n\n"
        "  --channel clean|lead   amplifier channel (clean)\n"
        "  --power on|off         power switch; off passes the input through (on)\n"
        "  --model <file>         a model file: one of ours (.json) or a capture (.nam)\n"
        "                         (the channel's built-in model)\n"
        "  --state <state>        a state the plug-in saved: its panel and tone; the options\n"
        "                         given beside it change what they name\n"
        "  --save-state <state>   write the state of these settings, as the plug-in saves it\n"
        "  --float                write 32-bit float samples (24-bit integers)\n";
    for (const auto& knob : panelKnobs)
        text << "  --" << juce::String(knob.name).paddedRight(' ', 20) << " " << knob.minimum << " to "
             << knob.maximum << " (" << knob.resetValue << ")\n";
    return text;
}
