// The cabinet and the normalise switch in the processor's chain: where they act, what a project keeps of
// them, and that neither touches the sound while it is not asked for.
#include "processor/ProjectState.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using testsignals::noise;

// A stereo IR file of a few taps: the left microphone hears x[n] + 0.5 x[n - 1], the right 0.25 x[n - 2].
juce::File shortStereoCabinet()
{
    const auto file = testmodels::temporaryFolder().getChildFile("short cab.wav");
    // A JUCE file stream opens an existing file at its end, so a file left by an earlier test
    // would keep its old header and taps in front of these.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 32, {}, 0));
    // The taps are powers of two and come back from the file exactly, which the project test
    // relies on when it compares 0.25 for equality. The zeros pad both microphones to the same
    // three samples.
    const float left[] = {1.0f, 0.5f, 0.0f}, right[] = {0.0f, 0.0f, 0.25f};
    const float* channels[] = {left, right};
    // The file is complete only once the writer goes out of scope at the return: its destructor
    // finishes the header and closes the stream it owns.
    writer->writeFromFloatArrays(channels, 2, 3);
    return file;
}

// A processor at the model's rate playing a model that passes its input through, all gains at 0 dB.
struct Amp
{
    RoziVudIrAudioProcessor processor;
    juce::MidiBuffer midi;

    Amp()
    {
        processor.prepareToPlay(44100.0, 256);
        EXPECT_TRUE(
            processor.loadToneFile(testmodels::writeTemporaryFile("identity.json", testmodels::identity()))
                .wasOk());
        auto settings = processor.panelSettings();
        settings.cleanGainDb = settings.masterDb = 0.0f;
        processor.applyPanel(settings);
    }

    // Taking the buffer by value leaves the caller's input as it was, although processBlock
    // overwrites the block it is given; the first test compares the two.
    juce::AudioBuffer<float> play(juce::AudioBuffer<float> buffer)
    {
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

// The same IR's taps scaled to unit energy over both microphones, as the cabinet plays them.
const double unitEnergy = 1.0 / std::sqrt((1.0 + 0.25 + 0.0625) / 2.0);
} // namespace

TEST(CabinetInTheChain, AStereoCabinetGivesEachOutputItsMicrophoneAfterTheNetworkWithNoLatency)
{
    Amp amp;
    ASSERT_TRUE(amp.processor.loadCabinetFile(shortStereoCabinet()).wasOk());
    // The crossfade onto the new cabinet, over.
    for (int block = 0; block < 12; ++block)
        amp.play(noise(2, 256, 100 + block));
    const auto input = noise(2, 256, 1);
    const auto output = amp.play(input);
    float worst = 0.0f;
    // The right microphone looks back two samples, so samples 0 and 1 would need the end of the
    // previous block. From 2 on, everything comes from this block.
    for (int i = 2; i < 256; ++i)
    {
        const double x0 = input.getSample(0, i), x1 = input.getSample(0, i - 1),
                     x2 = input.getSample(0, i - 2);
        // unitEnergy is 1 / sqrt(0.65625), about 1.2344, so the left output is 1.2344 x[i] +
        // 0.6172 x[i - 1] and the right 0.3086 x[i - 2]. Output i is set against input i, so a
        // delay of even one sample fails here.
        worst = std::max(worst,
                         static_cast<float>(std::abs(output.getSample(0, i) - unitEnergy * (x0 + 0.5 * x1))));
        worst =
            std::max(worst, static_cast<float>(std::abs(output.getSample(1, i) - unitEnergy * 0.25 * x2)));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_EQ(amp.processor.cabinetLine().text, "short cab.wav");
    EXPECT_GT(amp.processor.getTailLengthSeconds(), 0.0);
}

TEST(CabinetInTheChain, SwitchedOffOrRefusedTheChainPlaysAsWithoutACabinet)
{
    Amp plain, switched;
    ASSERT_TRUE(switched.processor.loadCabinetFile(shortStereoCabinet()).wasOk());
    auto settings = switched.processor.panelSettings();
    settings.cabinetOn = 0;
    switched.processor.applyPanel(settings);
    for (int block = 0; block < 12; ++block)
    {
        plain.play(noise(2, 256, 200 + block));
        switched.play(noise(2, 256, 200 + block));
    }
    for (int block = 0; block < 4; ++block)
    {
        // Exact equality and not a tolerance: a cabinet that is off must be left out of the
        // signal, as even a filter that nearly passes the sound through would change some last
        // bits.
        const auto a = plain.play(noise(2, 256, 300 + block)), b = switched.play(noise(2, 256, 300 + block));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "block " << block;
    }
    EXPECT_EQ(switched.processor.getTailLengthSeconds(), 0.0);

    const auto refused = testmodels::writeTemporaryFile("notes.wav", "not a sound");
    EXPECT_TRUE(plain.processor.loadCabinetFile(refused).failed());
    const auto line = plain.processor.cabinetLine();
    EXPECT_TRUE(line.note);
    EXPECT_TRUE(line.text.startsWith("Not loaded: ")) << line.text;
    EXPECT_TRUE(line.text.contains("notes.wav")) << line.text;
    EXPECT_FALSE(line.text.contains(refused.getParentDirectory().getFullPathName())) << line.text;
    EXPECT_TRUE(line.text.endsWith("; playing no cabinet")) << line.text;
}

TEST(CabinetInTheChain, AProjectKeepsTheCabinetAsLoadedAndItsSwitchesWithTheFileGone)
{
    const auto file = shortStereoCabinet();
    Amp saved;
    ASSERT_TRUE(saved.processor.loadCabinetFile(file).wasOk());
    auto settings = saved.processor.panelSettings();
    settings.normalise = 1;
    saved.processor.applyPanel(settings);
    juce::MemoryBlock state;
    saved.processor.getStateInformation(state);
    // From here on the taps can only come from the saved state, as the file they were loaded from
    // is gone.
    file.deleteFile();

    const auto reading = ProjectState::read(state.getData(), state.getSize());
    EXPECT_TRUE(reading.problems.isEmpty()) << reading.problems.joinIntoString("; ");
    EXPECT_EQ(reading.state.cabinetFile, file);
    EXPECT_EQ(reading.state.cabinet.getNumChannels(), 2);
    EXPECT_EQ(reading.state.cabinet.getNumSamples(), 3);
    // The state holds the taps as the file gave them: 0.25, and not the 0.3086 that is played
    // after scaling to unit energy.
    EXPECT_EQ(reading.state.cabinet.getSamples().getSample(1, 2), 0.25f);
    EXPECT_EQ(reading.state.panel.normalise, 1);

    Amp restored;
    restored.processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(restored.processor.cabinetLine().text, "short cab.wav");
    for (int block = 0; block < 12; ++block)
    {
        const auto a = saved.play(noise(2, 256, 400 + block)), b = restored.play(noise(2, 256, 400 + block));
        if (block < 8)
            continue; // until both crossfades are over
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "block " << block;
    }
}

TEST(CabinetInTheChain, NormaliseBringsACaptureToOneLoudnessWhereItStatesOne)
{
    const auto fixture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/gated.nam").loadFileAsString();
    const auto withLoudness = [&](const juce::String& metadata)
    {
        // String::replace returns the text unchanged when it finds no match, so this must spell
        // the fixture's metadata to the letter, or the cases would all play the same capture.
        return testmodels::writeTemporaryFile(
            "capture.nam",
            fixture.replace("\"metadata\": {\"name\": \"gated\", \"modeled_by\": \"make_nam_fixtures.py\"}",
                            "\"metadata\": " + metadata));
    };
    // The factors lead to -18 dB: a capture of -12 dB needs -6 dB, about 0.501, and one of -30 dB
    // needs 12 dB, about 3.98. Without a stated loudness the level stays as it is and the tone
    // line says why.
    const struct
    {
        const char* what;
        juce::String metadata;
        double factor; // of the captured level, with the switch on
        bool lineSaysSo;
    } cases[] = {
        {"a capture of -12 dB", "{\"loudness\": -12.0}", std::pow(10.0, -6.0 / 20.0), false},
        {"a capture of -30 dB", "{\"loudness\": -30}", std::pow(10.0, 12.0 / 20.0), false},
        {"a capture that states none", "{\"name\": \"quiet\"}", 1.0, true},
    };
    for (const auto& c : cases)
    {
        RoziVudIrAudioProcessor off, on;
        for (auto* processor : {&off, &on})
        {
            processor->prepareToPlay(48000.0, 256);
            ASSERT_TRUE(processor->loadToneFile(withLoudness(c.metadata)).wasOk()) << c.what;
        }
        auto settings = on.panelSettings();
        settings.normalise = 1;
        on.applyPanel(settings);
        juce::MidiBuffer midi;
        auto captured = noise(2, 256, 7), normalised = captured;
        off.processBlock(captured, midi);
        on.processBlock(normalised, midi);
        // Compared from sample 0 of the first block, so the gain must stand at its full value from
        // the start. The bound grows with the factor, as the rounding does: about 4.1e-6 at 3.98.
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(normalised.getSample(0, i), c.factor * captured.getSample(0, i),
                        1e-6 * std::abs(c.factor) + 1e-7)
                << c.what << ", sample " << i;
        EXPECT_EQ(on.toneLine().text.contains("states no loudness"), c.lineSaysSo) << on.toneLine().text;
        EXPECT_FALSE(off.toneLine().text.contains("loudness")) << c.what;
    }
}
