// Feeds mutated model files (our own format and captures) through the whole load path (reading, checking,
// building the network, processing with it) for a bounded time. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, so any crash, leak or undefined behaviour ends the run with a report.
//
// usage: korvalin_model_fuzz --seconds N --seed S <corpus files or folders>...
#include "processor/RoziVudIrAudioProcessor.h"

#include <iostream>
#include <random>

namespace
{
// Tokens that move a reader or a network towards its edges.
const char* const interesting[] = {
    "0",          "-1",          "1",          "2",          "3",         "10",
    "65",         "512",         "1024",       "1025",       "4096",      "65537",
    "2147483647", "-2147483648", "2147483648", "4294967306", "1e9",       "1e300",
    "-1e300",     "0.5",         "\"nan\"",    "\"inf\"",    "\"\"",      "[]",
    "{}",         "null",        "true",       "false",      "\"gated\"", "\"softgated\"",
    "\"tanh\"",   "\"Gated\"",   "[1,2,4]",    "[0]",        "[-1]",      "\"W\"",
    "\"b_out\"",  "\"WaveNet\"", "\"0.5.4\"",  "\"0.7.0\"",  "\"Tanh\"",  "\"LeakyReLU\""};

// Values that are not finite floats, or only just are.
const char* const nonFinite[] = {"1e30",   "1e38",         "1e39",         "1e400",
                                 "-1e400", "3.4028235e38", "\"Infinity\"", "\"-inf\""};

class Mutator
{
  public:
    Mutator(std::vector<std::string> corpusToUse, unsigned seed)
        : corpus(std::move(corpusToUse)), random(seed)
    {
    }

    std::string next()
    {
        std::string text = corpus[pick(corpus.size())];
        const size_t rounds = 1 + pick(4);
        for (size_t r = 0; r < rounds; ++r)
            mutate(text);
        return text;
    }

  private:
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    void mutate(std::string& text)
    {
        const size_t at = pick(text.size() + 1);
        switch (pick(8))
        {
            case 0: // flip a bit
                if (!text.empty())
                    text[pick(text.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1: // a structural character
                text.insert(at, 1, "{}[]\",:-.eE0123456789 \\"[pick(23)]);
                break;
            case 2: // cut a span
                text.erase(at, pick(64));
                break;
            case 3: // repeat a span somewhere else
            {
                const std::string span = text.substr(pick(text.size() + 1), pick(256));
                text.insert(pick(text.size() + 1), span);
                break;
            }
            case 4: // replace the number or word that starts here by an interesting token
            {
                size_t end = at;
                while (end < text.size() && std::string(",]} ").find(text[end]) == std::string::npos)
                    ++end;
                text.replace(at, end - at,
                             pick(4) == 0 ? nonFinite[pick(std::size(nonFinite))]
                                          : interesting[pick(std::size(interesting))]);
                break;
            }
            case 5: // deep nesting or a long run of digits
                text.insert(at, std::string(pick(100), "[{7"[pick(3)]));
                break;
            case 6: // splice the end of another file on
            {
                const auto& other = corpus[pick(corpus.size())];
                text = text.substr(0, at) + other.substr(pick(other.size() + 1));
                break;
            }
            default: // truncate
                text.resize(at);
        }
    }

    std::vector<std::string> corpus;
    std::mt19937 random;
};

void addCorpus(const juce::File& path, std::vector<std::string>& corpus)
{
    if (path.isDirectory())
    {
        for (const auto& file : path.findChildFiles(juce::File::findFiles, true, "*.json;*.nam"))
            corpus.push_back(file.loadFileAsString().toStdString());
    }
    else if (path.existsAsFile())
        corpus.push_back(path.loadFileAsString().toStdString());
}
} // namespace

int main(int argc, char* argv[])
{
    double seconds = 60.0;
    unsigned seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
        else if (argument == "--seed" && i + 1 < argc)
            seed = static_cast<unsigned>(std::stoul(argv[++i]));
        else
            addCorpus(juce::File::getCurrentWorkingDirectory().getChildFile(argument), corpus);
    }
    if (corpus.empty())
    {
        std::cerr << "korvalin_model_fuzz: no corpus given" << std::endl;
        return 2;
    }

    // The input under test is always on disk, so a crash leaves it behind to reproduce.
    const auto input = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("korvalin-fuzz-input-" + juce::String(seed) + ".json");
    std::cout << "fuzzing " << corpus.size() << " corpus files for " << seconds << " s; current input in "
              << input.getFullPathName() << std::endl;

    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 96);
    juce::MidiBuffer midi;
    Mutator mutator(corpus, seed);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    int runs = 0, loaded = 0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto text = mutator.next();
        input.replaceWithData(text.data(), text.size());
        {
            auto settings = processor.panelSettings();
            settings.ampChannel = runs % 2;
            processor.applyPanel(settings);
        }
        loaded += processor.loadToneFile(input).wasOk();
        for (int block = 0; block < 2; ++block)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(0, i, 0.5f * std::sin(0.1f * static_cast<float>(i + block * 96)));
            processor.processBlock(buffer, midi);
        }
        ++runs;
    }
    input.deleteFile();
    std::cout << runs << " inputs, " << loaded << " of them loaded as models" << std::endl;
    return runs > 0 ? 0 : 1;
}
