// korvalin-capture: records the reference amplifier that Korvalin's built-in models are trained on.
//
// It runs a mono DI recording through guitarix's GxAmplifier-X LV2 plug-in at one of two fixed settings and
// writes the amplifier's output, sample for sample aligned with the input. It hosts the plug-in itself
// because lv2apply cannot: it refuses the plug-in's atom ports and offers no host features. Guitarix will not
// run without the options feature, and it loads the chosen cabinet's impulse response only through the
// worker; without one a capture would quietly carry some other cabinet.
#include "Lv2Host.h"
#include "SilencedOutput.h"
#include "files/AudioInputFile.h"
#include "files/AudioOutputFile.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr const char* amplifierUri = "http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX";
constexpr double sampleRate = 44100.0;
constexpr std::uint32_t blockLength = 256;
// The convolvers load during the first block; a second of silence also lets the filters settle.
constexpr int leadIn = 44100;

struct PortValue
{
    const char* symbol;
    float value;
};

struct Setting
{
    const char* name;
    std::vector<PortValue> ports;
};

// Every control is set, so a capture does not depend on the plug-in's defaults. MasterGain only scales the
// output (the distortion stays as it is); it brings DI peaks of 0.5 to output peaks of roughly 0.4 to 0.7.
const std::vector<Setting> settings{
    // A lightly driven 12AT7 into a Twin Reverb tonestack and cabinet: about 0.5% THD for a 0.3 sine,
    // about 2% at +10 dB input gain.
    {"clean",
     {
         {"BYPASS", 1},      // processing (the port is lv2:enabled)
         {"model", 2},       // 12AT7: less gain than a 12AX7
         {"HIGHGAIN", 0},    // off
         {"PreGain", 0},     // dB
         {"Distortion", 1},  // the least
         {"Drive", 0.05f},   // just above the least: a touch of tube colour
         {"t_model", 2},     // Twin Reverb tonestack
         {"Bass", 0.5f},     // middle
         {"Middle", 0.5f},   // middle
         {"Treble", 0.5f},   // middle
         {"Presence", 5},    // the plug-in's own default
         {"c_model", 6},     // Twin cabinet
         {"Cabinet", 10},    // cabinet level, the plug-in's own default
         {"MasterGain", 14}, // dB
     }},
    // A 12AX7 with HIGHGAIN, full Distortion, some PreGain and Drive at 0.6: before the cabinet a 0.3 sine
    // has 11% THD at -10 dB input gain, 17% at 0 dB and 63% at +10 dB, so the gain knob takes it from
    // crunch to full saturation, and soft picking still cleans up a little. Full Drive is saturated at every
    // level and left the network far from the amplifier. The Mesa Boogie tonestack at middle settings and
    // the 4x12 cabinet roll the top off, so it does not fizz.
    {"lead",
     {
         {"BYPASS", 1},       // processing
         {"model", 0},        // 12AX7
         {"HIGHGAIN", 1},     // on
         {"PreGain", 5},      // dB
         {"Distortion", 100}, // the most
         {"Drive", 0.6f},     // a little past the middle
         {"t_model", 9},      // Mesa Boogie tonestack
         {"Bass", 0.5f},      // middle
         {"Middle", 0.5f},    // middle
         {"Treble", 0.5f},    // middle
         {"Presence", 5},     // the plug-in's own default
         {"c_model", 0},      // 4x12 cabinet
         {"Cabinet", 10},     // cabinet level, the plug-in's own default
         {"MasterGain", -14}, // dB
     }},
};

const char* const usage =
    "usage: korvalin-capture --setting clean|lead --input di.wav --output out.wav "
    "[--input-gain-db X] [--control SYMBOL=VALUE ...]\n"
    "  --control sets one of the plug-in's controls after the setting, for trying settings\n";

struct Options
{
    const Setting* setting = nullptr;
    juce::File input;
    juce::File output;
    double inputGainDb = 0.0;
    std::vector<std::pair<std::string, float>> controls;
};

Options parse(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error(name + " needs a value");
        const std::string value = argv[i + 1];
        if (name == "--setting")
        {
            for (const auto& setting : settings)
                if (value == setting.name)
                    options.setting = &setting;
            if (options.setting == nullptr)
                throw std::runtime_error("unknown setting '" + value + "' (clean or lead)");
        }
        else if (name == "--input")
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--output")
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--input-gain-db")
        {
            char* end = nullptr;
            options.inputGainDb = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(options.inputGainDb))
                throw std::runtime_error("--input-gain-db takes a number of dB, not '" + value + "'");
        }
        else if (name == "--control")
        {
            const auto equals = value.find('=');
            char* end = nullptr;
            const double number =
                equals == std::string::npos ? 0.0 : std::strtod(value.c_str() + equals + 1, &end);
            if (equals == std::string::npos || equals + 1 == value.size() || *end != '\0' ||
                !std::isfinite(number))
                throw std::runtime_error("--control takes SYMBOL=VALUE, not '" + value + "'");
            options.controls.emplace_back(value.substr(0, equals), static_cast<float>(number));
        }
        else
            throw std::runtime_error("unknown option " + name);
    }
    if (options.setting == nullptr || options.input == juce::File() || options.output == juce::File())
        throw std::runtime_error("--setting, --input and --output are needed (see --help)");
    return options;
}

// The input after leadIn samples of silence, scaled by the input gain and padded to whole blocks.
std::vector<float> readInput(const Options& options, AudioInputFile& input, int& length)
{
    const std::string path = options.input.getFullPathName().toStdString();
    if (input.channels() != 1 || input.sampleRate() != sampleRate)
        throw std::runtime_error(path + " is " + std::to_string(input.channels()) + " channel(s) at " +
                                 std::to_string(static_cast<int>(input.sampleRate())) +
                                 " Hz; it must be mono at 44100 Hz");
    if (input.frames() > std::numeric_limits<int>::max() - leadIn - static_cast<int>(blockLength))
        throw std::runtime_error(path + " is too long");
    length = static_cast<int>(input.frames());

    const auto total = static_cast<std::size_t>(leadIn + length);
    std::vector<float> signal((total + blockLength - 1) / blockLength * blockLength, 0.0f);
    float* const destination = signal.data() + leadIn;
    input.read(&destination, length);
    const auto gain = static_cast<float>(std::pow(10.0, options.inputGainDb / 20.0));
    for (float& sample : signal)
        sample *= gain;
    return signal;
}

// The amplifier's answer to signal, in place.
void runAmplifier(const Options& options, std::vector<float>& signal)
{
    // Guitarix prints notes of its own ("using block size", mlock) on both streams: they are not the tool's.
    // Silenced for the plug-in's whole life, from loading to unloading; an error is printed once it is over.
    const SilencedOutput quiet;
    Lv2Host amplifier(amplifierUri, sampleRate, blockLength);
    for (const auto& port : options.setting->ports)
        amplifier.setControl(port.symbol, port.value);
    for (const auto& [symbol, value] : options.controls)
        amplifier.setControl(symbol, value);
    for (std::size_t offset = 0; offset < signal.size(); offset += blockLength)
        amplifier.process(signal.data() + offset, signal.data() + offset);
}
} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
        {
            std::cout << usage;
            return 0;
        }
    try
    {
        const Options options = parse(argc, argv);
        const std::string inputPath = options.input.getFullPathName().toStdString();
        AudioInputFile input(inputPath);
        for (const auto& warning : input.warnings())
            std::cerr << "korvalin-capture: warning: " << warning << std::endl;
        int length = 0;
        std::vector<float> signal = readInput(options, input, length);
        // Refused before the amplifier runs: an output that is the input or not a regular file.
        AudioOutputFile output(options.output.getFullPathName().toStdString(), {inputPath}, sampleRate, 1, 32,
                               length);

        runAmplifier(options, signal);

        const float* const samples = signal.data() + leadIn;
        output.write(&samples, length);
        output.commit();
    }
    catch (const std::exception& error)
    {
        std::cerr << "korvalin-capture: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
