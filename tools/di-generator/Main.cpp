// korvalin-di: writes guitar-like DI material, or a single plucked note, as a mono 32-bit float WAV file,
// the same bytes for the same arguments, to play into the reference amplifier for training captures.
#include "DiOptions.h"
#include "DiSequence.h"
#include "GuitarPhrase.h"
#include "files/AudioOutputFile.h"

#include <iostream>

namespace
{
std::vector<float> singleNote(int midiNote, std::uint32_t seed, std::size_t length)
{
    GuitarPhrase guitar({}, seed);
    const double seconds = static_cast<double>(length) / DiSequence::sampleRate;
    guitar.play({0.0, seconds, midiNote, GuitarPhrase::stringFor(midiNote, 0), 1.0});
    auto samples = guitar.render(DiSequence::sampleRate, 0.5);
    samples.resize(length);
    return samples;
}
} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    DiOptions options;
    if (const auto problem = DiOptions::parse(arguments, options); !problem.empty())
    {
        std::cerr << "korvalin-di: " << problem << std::endl;
        return 2;
    }
    if (options.help)
    {
        std::cout << DiOptions::usage();
        return 0;
    }
    const auto samples = options.note ? singleNote(*options.note, options.seed, options.samples)
                                      : DiSequence(options.seed).render(options.samples);
    try
    {
        AudioOutputFile::writeMono(options.output, samples, DiSequence::sampleRate, 32);
    }
    catch (const std::exception& error)
    {
        std::cerr << "korvalin-di: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
