/*
 * Exercises the amplifier's audio processor through the calls a host makes: choose a bus layout,
 * prepare, then process blocks in place. Many signal tests go through Amp, which loads a small
 * model written to a temporary file, so the expected output can be worked out by hand, often as
 * the left input times one factor. That factor is the active channel's gain times the model's
 * level adjustment times the master. Comparisons are bit-exact where two paths must agree and use
 * a relative tolerance where decibel factors are rounded. The refusal tests tell which model is
 * running by giving the old and the new one different level adjustments.
 */
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <vector>

namespace
{
using testsignals::noise;

// Exact comparison, without tolerance. The length comes from a, so b must hold at least as many
// samples. A NaN on either side makes the result false, because NaN never equals anything.
bool sameChannel(const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                 int channelB)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(channelA, i) != b.getSample(channelB, i))
            return false;
    return true;
}

// A processor running a model file, prepared for blocks of preparedSize samples, with both gains and
// the master at 0 dB, so the chain's factor is the model's own until a test sets another.
struct Amp
{
    RoziVudIrAudioProcessor processor;
    // Handed to each processBlock call that play makes; the tests put no events in it.
    juce::MidiBuffer midi;

    // EXPECT rather than ASSERT reports a failed load, because GoogleTest's fatal assertions
    // return from the enclosing function and do not compile in a constructor. A test therefore
    // runs on after a failed load, with the message naming the model text.
    explicit Amp(const juce::String& model, int preparedSize = 256)
    {
        processor.setCleanGain(0.0f);
        processor.setLeadGain(0.0f);
        processor.setMaster(0.0f);
        processor.prepareToPlay(44100.0, preparedSize);
        const auto loaded = processor.loadToneFile(testmodels::writeTemporaryFile("chain.json", model));
        EXPECT_TRUE(loaded.wasOk()) << model << ": " << loaded.getErrorMessage();
    }

    // Works on a copy, so the caller can still compare the result with its input. The processor
    // lives on between calls, so successive calls are successive blocks of one stream and the
    // filter memories carry over.
    juce::AudioBuffer<float> play(const juce::AudioBuffer<float>& input)
    {
        auto buffer = input;
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

// How far the output strays from the input times a factor, relative to the input's peak.
float strayFromScaledInput(const juce::AudioBuffer<float>& output, int channel,
                           const juce::AudioBuffer<float>& input, float factor)
{
    float worst = 0.0f;
    // The reference is channel 0 of the input whichever output channel is examined, because the
    // chain feeds both outputs from the left input.
    for (int i = 0; i < input.getNumSamples(); ++i)
        worst = std::max(worst, std::abs(output.getSample(channel, i) - factor * input.getSample(0, i)));
    // Dividing by the scaled peak makes one tolerance fit loud and quiet cases: an error of 0.001
    // at factor 10 and peak 1 gives 0.0001. The absolute value allows a negative factor such as
    // -1. Neither the factor nor the input may be zero.
    return worst / (std::abs(factor) * input.getMagnitude(0, 0, input.getNumSamples()));
}

// Channel 0 is lead and 1 is clean. Reading the whole panel, changing one field and applying it
// again leaves the gains and bands a test has set as they were.
void setChannel(RoziVudIrAudioProcessor& processor, int channel)
{
    auto settings = processor.panelSettings();
    settings.ampChannel = channel;
    processor.applyPanel(settings);
}

// Power 0 is off, the state in which the input passes through. As in setChannel, the other
// settings go round unchanged.
void setPower(RoziVudIrAudioProcessor& processor, int power)
{
    auto settings = processor.panelSettings();
    settings.ampState = power;
    processor.applyPanel(settings);
}

// Describes one input bus and one output bus, the shape that both setBusesLayout and
// checkBusesLayoutSupported are given here.
juce::AudioProcessor::BusesLayout layout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add(in);
    result.outputBuses.add(out);
    return result;
}
} // namespace

TEST(Processor, ConvertsDecibelsToLinearFactors)
{
    // The factor is 10^(dB/20): 0 dB gives 1, 20 dB gives 10, and -12 dB gives 10^-0.6, about
    // 0.25119.
    EXPECT_FLOAT_EQ(RoziVudIrAudioProcessor::decibelToLinear(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(RoziVudIrAudioProcessor::decibelToLinear(20.0f), 10.0f);
    EXPECT_NEAR(RoziVudIrAudioProcessor::decibelToLinear(-12.0f), 0.25119f, 1e-5f);
}

TEST(Processor, StartsAtThePanelsDefaultsAndEachSetterChangesOnlyItsOwnFactor)
{
    RoziVudIrAudioProcessor fresh;
    EXPECT_EQ(fresh.panelSettings(), PanelSettings());
    EXPECT_EQ(fresh.panelSettings().cleanGainDb, 10.0f);
    EXPECT_EQ(fresh.panelSettings().masterDb, -12.0f);

    // Through a model that plays its input: the clean gain and the master of the defaults.
    Amp amp(testmodels::identity());
    // Amp has set its gains and master to 0 dB, so the defaults must be applied again: 10 dB clean
    // (3.1623) and -12 dB master (0.25119), together a factor of about 0.794.
    amp.processor.applyPanel(PanelSettings());
    const auto input = noise(2, 256, 2);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 3.1623f * 0.25119f), 1e-4f);

    // The clean channel is active, so the new lead gain must show in the panel but not in the
    // sound until the channel changes. Then 4 dB (1.5849) takes the place of the clean 10 dB.
    amp.processor.setLeadGain(4.0f);
    EXPECT_EQ(amp.processor.panelSettings().leadGainDb, 4.0f);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 3.1623f * 0.25119f), 1e-4f) << "clean plays";
    setChannel(amp.processor, 0);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 1.5849f * 0.25119f), 1e-4f);

    amp.processor.setMaster(-6.0f);
    EXPECT_EQ(amp.processor.panelSettings().masterDb, -6.0f);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 1.5849f * 0.50119f), 1e-4f);
}

TEST(Processor, HandsTheToneStackTheActiveChannelsBandsWithThePresence)
{
    // The bass band's gain at 30 Hz, measured with a sine through a model that plays its input.
    const auto bassGainDb = [](Amp& amp)
    {
        // One second at 44100 Hz in a single block. Only the second half is measured, once the
        // filter has settled; its 22050 samples hold exactly 15 cycles of 30 Hz, so the RMS is not
        // skewed by a partial cycle.
        juce::AudioBuffer<float> sine(2, 44100);
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample(0, i, static_cast<float>(0.25 * std::sin(6.283185307179586 * 30.0 * i / 44100.0)));
        const auto played = amp.play(sine);
        return juce::Decibels::gainToDecibels(played.getRMSLevel(0, 22050, 22050) /
                                              sine.getRMSLevel(0, 22050, 22050));
    };
    Amp amp(testmodels::identity());
    auto settings = amp.processor.panelSettings();
    // With the gains and master at 0 dB the measured level change is the tone stack's alone. The
    // two channels get different bass values, 6 and 3 dB, so that the reading tells whose bands
    // are in use.
    settings.cleanGainDb = settings.leadGainDb = settings.masterDb = 0.0f;
    settings.cleanBassDb = 6.0f;
    settings.leadBassDb = 3.0f;
    // A raised presence must leave the 30 Hz reading alone: both measurements below still have to
    // land within 0.15 dB of the bass setting.
    settings.presenceDb = 4.0f;
    amp.processor.applyPanel(settings);
    EXPECT_NEAR(bassGainDb(amp), 6.0, 0.15) << "the clean channel's bass";
    setChannel(amp.processor, 0);
    EXPECT_NEAR(bassGainDb(amp), 3.0, 0.15) << "the lead channel's bass";
    EXPECT_EQ(amp.processor.panelSettings().cleanBassDb, 6.0f) << "the silent channel's bands are kept";
}

TEST(Processor, AcceptsOnlyLayoutsWhoseInputEqualsAMonoOrStereoOutputAndOnlyStereoInTheVst3Module)
{
    using Set = juce::AudioChannelSet;
    using Wrapper = juce::AudioProcessor::WrapperType;
    // Each row gives two answers, since the VST3 wrapper narrows the choice: mono to mono is
    // accepted elsewhere but refused there, while stereo to stereo is accepted by all four wrapper
    // types tried.
    const struct
    {
        Set input, output;
        bool accepted, acceptedByVst3;
    } cases[] = {
        {Set::mono(), Set::mono(), true, false},
        {Set::stereo(), Set::stereo(), true, true},
        {Set::mono(), Set::stereo(), false, false},
        {Set::stereo(), Set::mono(), false, false},
        {Set::create5point1(), Set::create5point1(), false, false},
        {Set::createLCR(), Set::createLCR(), false, false},
    };
    for (const auto wrapper : {Wrapper::wrapperType_Undefined, Wrapper::wrapperType_Standalone,
                               Wrapper::wrapperType_LV2, Wrapper::wrapperType_VST3})
    {
        // As the framework's wrappers make their processor.
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        const RoziVudIrAudioProcessor processor;
        // The wrapper type is a setting of the framework that a processor picks up while it is
        // constructed. Putting it back at once keeps processors made later by other tests from
        // being built as VST3 ones.
        juce::AudioProcessor::setTypeOfNextNewPlugin(Wrapper::wrapperType_Undefined);
        for (const auto& c : cases)
            EXPECT_EQ(processor.checkBusesLayoutSupported(layout(c.input, c.output)),
                      wrapper == Wrapper::wrapperType_VST3 ? c.acceptedByVst3 : c.accepted)
                << juce::AudioProcessor::getWrapperTypeDescription(wrapper) << ": "
                << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST(Processor, NoLayoutItAcceptsHasMoreChannelsThanTheToneStackFilters)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    // The undefined wrapper stands for the wider rule and VST3 for the stereo-only one.
    for (const auto wrapper : {Wrapper::wrapperType_Undefined, Wrapper::wrapperType_VST3})
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        const RoziVudIrAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(Wrapper::wrapperType_Undefined);
        int accepted = 0;
        for (int in = 1; in <= 8; ++in)
            for (int out = 1; out <= 8; ++out)
            {
                // For each pair of channel counts from 1 to 8, the framework's known sets and the
                // plain discrete set are tried, so a layout such as two discrete channels is
                // covered as well as stereo. A set met twice only raises the counter.
                auto inputs = juce::AudioChannelSet::channelSetsWithNumberOfChannels(in);
                auto outputs = juce::AudioChannelSet::channelSetsWithNumberOfChannels(out);
                inputs.add(juce::AudioChannelSet::discreteChannels(in));
                outputs.add(juce::AudioChannelSet::discreteChannels(out));
                for (const auto& input : inputs)
                    for (const auto& output : outputs)
                        if (processor.checkBusesLayoutSupported(layout(input, output)))
                        {
                            ++accepted;
                            EXPECT_LE(std::max(in, out), FourBandEq::maxChannels)
                                << input.getDescription() << " -> " << output.getDescription();
                        }
            }
        // Without this the test would also pass for a processor that refuses every layout, because
        // the limit is checked only on accepted ones.
        EXPECT_GT(accepted, 0);
    }
}

TEST(Processor, PreparesTheNetworkForRunsOfAUsefulLengthWhateverTheHostDeclares)
{
    RoziVudIrAudioProcessor processor;
    // The prepared length is the larger of the declared size and 128: 16 becomes 128, 129 stays
    // 129, and zero or a negative size also gives 128.
    const struct
    {
        int declared, prepared;
    } cases[] = {{1, 128}, {16, 128}, {127, 128}, {128, 128}, {129, 129}, {512, 512}, {0, 128}, {-5, 128}};
    // One processor is prepared again and again, so the table also covers shrinking: after 512 a
    // declared 0 must bring the length back to 128.
    for (const auto& c : cases)
    {
        processor.prepareToPlay(48000.0, c.declared);
        EXPECT_EQ(processor.getModelPlayer().preparedRunLength(), c.prepared) << c.declared;
    }
}

TEST(Processor, PassesTheLeftInputToBothOutputsWhileOff)
{
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(44100.0, 256);
    // This processor keeps its default gains of 10 dB and -12 dB, so the bit-exact comparison
    // below also shows that neither is applied while the power is off.
    setPower(processor, 0);
    const auto input = noise(2, 256, 3);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(sameChannel(buffer, 0, input, 0));
    EXPECT_TRUE(sameChannel(buffer, 1, input, 0));
}

TEST(Processor, ProcessesAMonoLayoutWithoutCopying)
{
    RoziVudIrAudioProcessor processor;
    // The layout is set before preparing, and the buffer then has a single channel. Copying the
    // left signal to a second output, as the stereo case does, would have nowhere to write.
    ASSERT_TRUE(
        processor.setBusesLayout(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    processor.prepareToPlay(44100.0, 256);
    setPower(processor, 0);
    const auto input = noise(1, 256, 4);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(sameChannel(buffer, 0, input, 0));
}

TEST(Processor, HasOneUnnamedProgram)
{
    RoziVudIrAudioProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
}

TEST(SignalChain, PlaysTheCleanChannelsBuiltInModelFromTheFirstBlock)
{
    // One processor is left as constructed and the other loads the built-in model explicitly.
    // Equal output over eight consecutive blocks, 2048 samples, shows that the fresh one plays
    // that model from the start, memories included.
    RoziVudIrAudioProcessor fresh, loaded;
    ASSERT_TRUE(loaded.loadBuiltInModel().wasOk());
    juce::MidiBuffer midi;
    for (auto* processor : {&fresh, &loaded})
        processor->prepareToPlay(48000.0, 256);
    for (int block = 0; block < 8; ++block)
    {
        auto first = noise(2, 256, 5 + block), second = first;
        fresh.processBlock(first, midi);
        loaded.processBlock(second, midi);
        ASSERT_TRUE(sameChannel(first, 0, second, 0)) << "block " << block;
        // Two silent processors would agree too, so the last block must also be audible. Checking
        // it there gives the model seven blocks to fill its history.
        if (block == 7)
        {
            EXPECT_GT(first.getMagnitude(0, 0, 256), 0.01f);
        }
    }
    EXPECT_FALSE(fresh.getModelPlayer().playing().fromFile);
    EXPECT_EQ(fresh.getModelPlayer().levelAdjust(), 10.0f) << "the clean model carries level adjust 10";
}

TEST(SignalChain, SendsChannelZerosProcessedSignalToBothOutputs)
{
    // The model carries level adjust 10. With +6 dB clean gain and -6 dB master cancelling, 1.9953
    // x 0.50119 is about 1, so the output is ten times the left input.
    Amp amp(testmodels::identity("10"));
    amp.processor.setCleanGain(6.0f);
    amp.processor.setMaster(-6.0f);
    const auto input = noise(2, 256, 6);
    const auto output = amp.play(input);
    EXPECT_TRUE(sameChannel(output, 0, output, 1));
    // Flat tone stack, x1.9953 gain, y = x network, x0.50119 master, x10 level.
    EXPECT_LT(strayFromScaledInput(output, 0, input, 1.9953f * 0.50119f * 10.0f), 1e-4f);
}

TEST(SignalChain, AppliesTheLevelAdjustmentAsAPlainFactorUnlessItIsZero)
{
    // A level of 0 means no adjustment, hence factor 1 and not silence. Other values multiply as
    // they stand, so -1 inverts the polarity and 0.5 halves the signal.
    const struct
    {
        const char* level;
        float factor;
    } cases[] = {{"0", 1.0f}, {"10", 10.0f}, {"-1", -1.0f}, {"0.5", 0.5f}};
    for (const auto& c : cases)
    {
        Amp amp(testmodels::identity(c.level));
        const auto input = noise(1, 256, 7);
        EXPECT_LT(strayFromScaledInput(amp.play(noise(2, 256, 7)), 0, input, c.factor), 1e-5f) << c.level;
    }
}

TEST(SignalChain, TellsABlockWithAnInfinityOrNaNAnywhereFromAFiniteOne)
{
    using limits = std::numeric_limits<float>;
    // The largest floats, a denormal and negative zero are all finite, so a check that judged by
    // size or by summing the samples could go wrong on them.
    const float finite[] = {0.0f, -0.0f, limits::max(), -limits::max(), limits::min(), limits::denorm_min(),
                            1.0f};
    const float nonFinite[] = {limits::infinity(), -limits::infinity(), limits::quiet_NaN(),
                               -limits::quiet_NaN(), limits::signaling_NaN()};
    std::vector<float> block(67, 0.25f);
    // The block holds 67 samples, which is 2 x 32 + 3. The positions are the ends and both sides
    // of the 32 and 64 marks, where a check working in groups of samples, or its remainder, could
    // miss one.
    for (const int at : {0, 1, 31, 32, 63, 66})
    {
        for (const float value : finite)
        {
            block[static_cast<size_t>(at)] = value;
            EXPECT_TRUE(RoziVudIrAudioProcessor::allFinite(block.data(), 67)) << value << " at " << at;
        }
        for (const float value : nonFinite)
        {
            block[static_cast<size_t>(at)] = value;
            EXPECT_FALSE(RoziVudIrAudioProcessor::allFinite(block.data(), 67)) << value << " at " << at;
            // Only the samples before the bad one are passed here, so the result must be true. At
            // position 0 this is an empty range, which counts as finite.
            EXPECT_EQ(RoziVudIrAudioProcessor::allFinite(block.data(), at), true) << "only before " << at;
        }
        // Restores the filler, so that the next position is tested with exactly one unusual sample
        // in the block.
        block[static_cast<size_t>(at)] = 0.25f;
    }
}

TEST(SignalChain, HandsTheHostSilenceForABlockThatIsNotFiniteAndRecoversAtTheNext)
{
    // Still finite, but the +6 dB clean gain takes it to about 5.99e38, beyond the float maximum
    // of about 3.40e38.
    constexpr float nearTheTop = 3.0e38f;
    // The overflow arises at different places: in the network's weights, in the level factor (1000
    // x 1.9953 x 1e38), or in the input gain ahead of the network. Each must lead to the same
    // silence.
    const struct
    {
        const char* what;
        juce::String model;
        float inputScale;
    } cases[] = {
        {"weights of 1e30", testmodels::identity().replace("\"data\":[1.000000000]", "\"data\":[1e30]"),
         1.0f},
        {"a level of 1e38", testmodels::identity("1e38"), 1000.0f},
        {"input near the largest float", testmodels::identity(), nearTheTop},
    };
    for (const auto& c : cases)
    {
        Amp amp(c.model);
        amp.processor.setCleanGain(6.0f);
        auto loud = noise(2, 256, 11);
        loud.applyGain(c.inputScale);
        loud.setSample(0, 200, c.inputScale); // at least one sample overflows
        const auto output = amp.play(loud);
        // This form of getMagnitude spans all channels, so both outputs must be exactly zero for
        // the whole block, not just from the overflowing sample on.
        EXPECT_EQ(output.getMagnitude(0, 256), 0.0f) << c.what;

        // Every later block is finite; the equaliser's memories, left near the top of the float range by
        // the loud block, die away within a second and the amplifier is heard as before.
        const auto quiet = noise(2, 256, 12);
        juce::AudioBuffer<float> later;
        // 200 blocks of 256 samples are 51200 samples, about 1.16 seconds at 44100 Hz, long enough
        // for the decay described above.
        for (int block = 0; block < 200; ++block)
        {
            later = amp.play(quiet);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(later.getSample(0, i))) << c.what << ", block " << block;
        }
        EXPECT_TRUE(sameChannel(later, 0, later, 1)) << c.what;
        // Only this case runs the unchanged identity model, so only here is the later output
        // simply the input at +6 dB. The equality test is exact because both sides hold the same
        // constant.
        if (c.inputScale == nearTheTop)
        {
            EXPECT_LT(strayFromScaledInput(later, 0, quiet, RoziVudIrAudioProcessor::decibelToLinear(6.0f)),
                      1e-5f)
                << c.what;
        }
    }
}

TEST(SignalChain, AStereoTrackSoundsAsTheMonoTrackWhateverTheRightChannelHoldsAndTheBlockSize)
{
    // With the tone knobs off centre the equaliser's memories matter; each channel has its own, so
    // the right channel never leaks into the left one's output at a block start.
    const juce::String model = testmodels::linearChain(1.5f, 0.01f, 0.8f, 0.0f, 1.0f, 0.0f);
    constexpr int length = 4096;
    const auto guitar = noise(1, length, 13);

    // The reference is the whole signal played through a mono layout as one block, so no block
    // boundary can influence it.
    Amp mono(model, length);
    ASSERT_TRUE(
        mono.processor.setBusesLayout(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    mono.processor.setEqualiser(8.0f, -3.0f, -8.0f, 5.0f);
    const auto expected = mono.play(guitar);

    const auto other = noise(1, length, 14);
    // The string is both the failure label and the selector: its first letter, t, a or s, decides
    // below what fills the right channel.
    for (const char* right : {"silence", "the left channel", "another signal"})
        for (const int blockSize : {1, 16, 64, 100, 512, length})
        {
            // Prepared for 512, so the sizes run from a single sample to a block eight times the
            // prepared length. A fresh Amp for each combination starts with empty memories, as the
            // reference did.
            Amp stereo(model, 512);
            stereo.processor.setEqualiser(8.0f, -3.0f, -8.0f, 5.0f);
            juce::AudioBuffer<float> track(2, length);
            track.copyFrom(0, 0, guitar, 0, 0, length);
            if (right[0] == 't')
                track.copyFrom(1, 0, guitar, 0, 0, length);
            else if (right[0] == 'a')
                track.copyFrom(1, 0, other, 0, 0, length);
            else
                track.clear(1, 0, length);
            for (int start = 0; start < length; start += blockSize)
            {
                // The last block may be short: at size 100, forty full blocks leave 96 of the 4096
                // samples.
                const int count = std::min(blockSize, length - start);
                // This buffer refers to the track's own memory from start onwards, so processing
                // it writes the result back into track, which is compared as a whole afterwards.
                juce::AudioBuffer<float> block(track.getArrayOfWritePointers(), 2, start, count);
                stereo.processor.processBlock(block, stereo.midi);
            }
            EXPECT_TRUE(sameChannel(track, 0, expected, 0)) << right << ", blocks of " << blockSize;
            EXPECT_TRUE(sameChannel(track, 1, expected, 0)) << right << ", blocks of " << blockSize;
        }
}

TEST(SignalChain, AppliesOnlyTheActiveChannelsGain)
{
    Amp amp(testmodels::identity());
    // 20 dB is a factor of 10 and 0 dB a factor of 1, so a gain taken from the wrong channel, or
    // both applied together, misses the expected value by far.
    amp.processor.setCleanGain(20.0f);
    amp.processor.setLeadGain(0.0f);
    const auto input = noise(2, 256, 8);
    setChannel(amp.processor, 0);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 1.0f), 1e-5f);
    setChannel(amp.processor, 1);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 10.0f), 1e-5f);
}

TEST(SignalChain, ProcessesABlockLongerThanPreparedInFull)
{
    // A declared 64 is prepared as 128, and 1000 samples are seven times that plus 104. Both the
    // full lengths and the remainder must come out at factor 2.
    Amp amp(testmodels::linearChain(2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f), 64);
    const auto input = noise(2, 1000, 9);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 2.0f), 1e-5f);
}

TEST(SignalChain, RefusesAModelThatNeedsMoreChannelsThanTheTrackHasAndKeepsPlayingTheRunningOne)
{
    const auto model = [](int inputs, int outputs)
    {
        // The candidate carries level adjust 3 and the running model 2, so levelAdjust tells below
        // whether the load replaced it.
        return R"({"input_channels": )" + juce::String(inputs) + R"(, "output_channels": )" +
               juce::String(outputs) + R"(, "residual_channels": 5, "filter_width": 1, "dilations": [1],
                   "activation": "linear", "level_adjust": 3, "variables": []})";
    };
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set track;
        int inputs, outputs;
        const char* reason; // empty: it loads
    } cases[] = {
        {Set::stereo(), 5, 1, "has \"input_channels\": 5, but the track has 2 input channels"},
        {Set::mono(), 2, 1, "has \"input_channels\": 2, but the track has 1 input channel"},
        {Set::mono(), 1, 2, "has \"output_channels\": 2, but the track has 1 output channel"},
        {Set::stereo(), 2, 2, ""},
        {Set::mono(), 1, 1, ""},
    };
    for (const auto& c : cases)
    {
        Amp amp(testmodels::identity("2"));
        // The layout is set before the load because the model's channel counts are checked against
        // the track's. Needing exactly as many as the track has is allowed; one more is refused.
        ASSERT_TRUE(amp.processor.setBusesLayout(layout(c.track, c.track)));
        const auto loaded = amp.processor.loadToneFile(
            testmodels::writeTemporaryFile("channels.json", model(c.inputs, c.outputs)));
        const juce::String what =
            c.track.getDescription() + ", " + juce::String(c.inputs) + " -> " + juce::String(c.outputs);
        EXPECT_EQ(loaded.getErrorMessage(), c.reason) << what;
        EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), loaded.wasOk() ? 3.0f : 2.0f) << what;
    }
}

TEST(SignalChain, RefusesAModelTheMemoryLeftCannotHoldAndKeepsPlayingTheRunningOne)
{
    Amp amp(testmodels::identity("2"));
    // About 35 MiB of histories, in a file of a few hundred bytes.
    juce::String dilations;
    for (int layer = 0; layer < 20; ++layer)
        dilations << (layer == 0 ? "" : ",") << "4000";
    const auto large = testmodels::writeTemporaryFile(
        "large.json",
        R"({"input_channels": 1, "output_channels": 1, "residual_channels": 24, "filter_width": 3,
                          "activation": "gated", "level_adjust": 3, "variables": [], "dilations": [)" +
            dilations + "]}");

    // The process may map only 8 MiB more than it has now while the load runs.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &original), 0);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit tight = original;
    // RLIMIT_AS bounds the address space. The first number in statm is the present size in pages;
    // times the page size it gives bytes, and 8u << 20 adds 8 MiB. Only the soft limit changes, so
    // the process may raise it again without privileges.
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (8u << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    // Nothing but the load runs under the tight limit. The result is judged after the limit is
    // lifted, since a failing check here would leave the test with the rest of the run still short
    // of memory.
    const auto loaded = amp.processor.loadToneFile(large);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &original), 0);

    EXPECT_EQ(loaded.getErrorMessage(), "needs more memory than is left");
    const auto input = noise(2, 256, 15);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 2.0f), 1e-5f) << "the running model plays on";
    // The same file now loads, which shows that the refusal came from the memory limit and not
    // from the model's content.
    EXPECT_TRUE(amp.processor.loadToneFile(large).wasOk()) << "with the memory back it loads";
    EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), 3.0f);
}

TEST(SignalChain, SilencesAModelThatNeedsMoreChannelsThanALayoutChosenAfterItsLoadHas)
{
    // The model has biases of 0.5 but no weights, so its output is a constant 0.5 whatever the
    // noise holds. It loads while the track is still stereo, since it needs two outputs.
    Amp amp(R"({"input_channels": 1, "output_channels": 2, "residual_channels": 2, "filter_width": 1,
                "dilations": [1], "activation": "linear",
                "variables": [{"layer_idx": 1, "name": "b", "data": [0.5, 0.5]}]})");
    ASSERT_TRUE(
        amp.processor.setBusesLayout(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_EQ(amp.play(noise(1, 256, 10)).getMagnitude(0, 0, 256), 0.0f);
    // Going back to stereo makes the model sound again without a new load, so the mono layout
    // silences it but does not discard it.
    ASSERT_TRUE(amp.processor.setBusesLayout(
        layout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_EQ(amp.play(noise(2, 256, 10)).getSample(0, 0), 0.5f);
}
