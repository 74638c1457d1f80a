// korvalin-demo-phrase: writes a short guitar phrase (a strummed riff, then a lick) as a WAV file,
// the same every time, for demonstrating and testing the amplifier.
#include "GuitarPhrase.h"
#include "files/AudioOutputFile.h"

#include <iostream>

namespace
{
constexpr double sampleRate = 44100.0; // the rate the amplifier's models are made for

GuitarPhrase phrase()
{
    GuitarPhrase guitar({}, 1);
    // E5, G5, A5 power chords, twice, then a pentatonic lick up to the octave on the high E string.
    for (const double bar : {0.0, 2.0})
    {
        guitar.strum(bar + 0.0, 0.45, 0, {40, 47, 52}, 0.012, false, 0.75);
        guitar.strum(bar + 0.5, 0.20, 0, {40, 47, 52}, 0.012, false, 0.55);
        guitar.strum(bar + 0.75, 0.45, 0, {43, 50, 55}, 0.012, false, 0.75);
        guitar.strum(bar + 1.25, 0.70, 1, {45, 52, 57}, 0.012, false, 0.75);
    }
    double t = 4.0;
    for (const int note : {64, 67, 69, 71, 74, 76})
    {
        guitar.play({t, 0.24, note, 5, 0.85});
        t += 0.25;
    }
    guitar.play({t, 1.4, 76, 5, 1.0});
    return guitar;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: korvalin-demo-phrase <output.wav>" << std::endl;
        return 2;
    }
    try
    {
        AudioOutputFile::writeMono(argv[1], phrase().render(sampleRate, 0.47), sampleRate, 24);
    }
    catch (const std::exception& error)
    {
        std::cerr << "korvalin-demo-phrase: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
