// What an impulse response must be to become a cabinet, and how its silent end is trimmed.
#include "CabinetFixtures.h"
#include "cabinet/Cabinet.h"
#include "cabinet/ImpulseResponse.h"
#include "files/AudioOutputFile.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{
using cabfixtures::Channels;

// Hands the channels to ImpulseResponse::fromSamples as raw pointers, which stay valid only while
// `channels` lives. The first channel's length is passed for all of them, so no channel may be
// shorter than it. With no channels the length is 0, because channels[0] would not exist.
juce::Result check(const Channels& channels, double rate, ImpulseResponse& ir)
{
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    const int samples = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    return ImpulseResponse::fromSamples(pointers.data(), static_cast<int>(channels.size()), samples, rate,
                                        ir);
}

// One row of the refusal table: `what` only labels a failed expectation, while `reason` must equal
// the whole error message.
struct Refusal
{
    const char* what;
    Channels channels;
    double rate;
    std::string reason;
};

// Takes the channels by value, so changing a sample leaves the shared `stereo` as it was. Both
// indexes count from 0, while the expected messages count channels from 1: channel 1, index 5 is
// reported as "sample 5 of channel 2".
Channels withSample(Channels channels, std::size_t channel, std::size_t index, float value)
{
    channels[channel][index] = value;
    return channels;
}

/** A mono IR of `seconds` at `rate`: a first sample of 1, then silence up to a last sample of `last`. */
Channels lasting(double seconds, double rate, float last)
{
    // seconds * rate must come to at least one sample, as front() and back() need one; 12.5 s at
    // 44100 Hz gives 551250.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
    samples.front() = 1.0f;
    samples.back() = last;
    return {samples};
}

// Tests rely on both channels holding 100 samples and on none of them being trimmed away as
// silence.
const Channels stereo = {cabfixtures::cabinetResponse(48000.0, 100, 1u, 0),
                         cabfixtures::cabinetResponse(48000.0, 100, 1u, 1)};

TEST(ImpulseResponse, RefusesWhatCannotBeACabinetNamingTheReason)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    // Each row breaks one rule and is otherwise acceptable, so the message shows which check
    // refused it. The too long row ends in 1e-4, 80 dB below its peak of 1, so trimming cannot
    // shorten it to within the limit.
    const std::vector<Refusal> refusals = {
        {"no rate", stereo, 0.0, "its sample rate (0 Hz) is not a positive number"},
        {"a NaN rate", stereo, std::nan(""), "its sample rate (nan Hz) is not a positive number"},
        {"too many channels", Channels(3, stereo[0]), 48000.0, "it has 3 channels; a cabinet takes 1 or 2"},
        {"no channels", {}, 48000.0, "it holds no samples"},
        {"no samples", Channels(2, std::vector<float>()), 48000.0, "it holds no samples"},
        {"a NaN", withSample(stereo, 1, 5, nan), 48000.0, "sample 5 of channel 2 is not a finite number"},
        {"an infinity", withSample(stereo, 0, 99, -infinity), 48000.0,
         "sample 99 of channel 1 is not a finite number"},
        {"all zero", Channels(2, std::vector<float>(1000, 0.0f)), 48000.0, "all its samples are zero"},
        {"too long", lasting(12.5, 44100.0, 1e-4f), 44100.0,
         "it lasts 12.50 s after its silence is trimmed; a cabinet takes at most 10 s"},
    };
    for (const Refusal& refusal : refusals)
    {
        ImpulseResponse ir;
        // Loading a good response first gives the refusal something to damage: the 2 channels and
        // 100 samples checked below are this one's.
        ASSERT_TRUE(check(stereo, 48000.0, ir).wasOk());
        const auto result = check(refusal.channels, refusal.rate, ir);
        EXPECT_EQ(result.getErrorMessage().toStdString(), refusal.reason) << refusal.what;
        EXPECT_EQ(ir.getNumChannels(), 2) << refusal.what << ": a refusal leaves the IR as it was";
        EXPECT_EQ(ir.getNumSamples(), 100) << refusal.what;
    }
}
/** A WAV file of these channels at rate in the run's temporary folder, as 32-bit floats. */
juce::File wav(const juce::String& name, const Channels& channels, double rate)
{
    const auto file = testmodels::temporaryFolder().getChildFile(name);
    // The frame count given here matches the single write below, and commit() comes before any
    // test opens the file.
    AudioOutputFile out(file.getFullPathName().toStdString(), {}, rate, static_cast<int>(channels.size()), 32,
                        static_cast<std::int64_t>(channels[0].size()));
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    out.write(pointers.data(), static_cast<int>(channels[0].size()));
    out.commit();
    return file;
}

TEST(ImpulseResponse, ReadsAFileAndRefusesWhatIsNoCabinetNamingTheFileAndTheReason)
{
    const auto folder = testmodels::temporaryFolder();
    const auto large = folder.getChildFile("large.wav");
    large.create();
    // resize_file needs an existing file, hence create() above. The added bytes read as zeros and
    // form no WAV header, so the expected message also shows that size is reported ahead of
    // format.
    std::filesystem::resize_file(large.getFullPathName().toStdString(), 65 * 1024 * 1024);
    const auto muLaw = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("audio/mu-law.wav");
    const auto name = [](const juce::File& file) { return file.getFullPathName().toStdString(); };
    const std::vector<std::pair<juce::File, std::string>> refusals{
        {folder, "cannot read " + name(folder) + ": it is a folder, not a regular file"},
        {large, "cannot read " + name(large) + ": it is 65.0 MiB; a cabinet's file is at most 64 MiB"},
        {folder.getChildFile("missing.wav"),
         "cannot read " + name(folder.getChildFile("missing.wav")) + ": No such file or directory"},
    };
    // These two are well-formed WAV files whose contents break a cabinet's rules, so their
    // refusals say "is not used" instead of "cannot read".
    const auto threeChannels = wav("three.wav", Channels(3, stereo[0]), 48000.0);
    const auto zeros = wav("zeros.wav", Channels(2, std::vector<float>(100, 0.0f)), 48000.0);
    ImpulseResponse ir;
    for (const auto& [file, reason] : refusals)
        EXPECT_EQ(ImpulseResponse::fromFile(file, ir).getErrorMessage().toStdString(), reason);
    // The reader's own words go on to say what it does read.
    EXPECT_TRUE(ImpulseResponse::fromFile(muLaw, ir).getErrorMessage().startsWith(
        "cannot read " + muLaw.getFullPathName() + ": U-Law WAV is not supported"));
    EXPECT_EQ(ImpulseResponse::fromFile(threeChannels, ir).getErrorMessage().toStdString(),
              name(threeChannels) + " is not used: it has 3 channels; a cabinet takes 1 or 2");
    EXPECT_EQ(ImpulseResponse::fromFile(zeros, ir).getErrorMessage().toStdString(),
              name(zeros) + " is not used: all its samples are zero");
    // The same `ir` went through every refusal above, so it must still be empty; this has to come
    // before the good file fills it.
    EXPECT_TRUE(ir.isEmpty());

    const auto good = wav("good.wav", stereo, 44100.0);
    ASSERT_TRUE(ImpulseResponse::fromFile(good, ir).wasOk());
    ASSERT_EQ(ir.getNumChannels(), 2);
    EXPECT_EQ(ir.getSampleRate(), 44100.0);
    // Samples are compared index by index with the source, so the file's rate must be kept as a
    // label and not cause resampling. The tolerance is about 1.2e-7.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ASSERT_NEAR(ir.getSamples().getSample(c, i),
                        stereo[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], 1.0 / (1 << 23));
}

TEST(ImpulseResponse, TrimsTheSilenceAfterItsLastSampleAboveMinus90DecibelsOfItsPeak)
{
    // With a peak of 0.5 the threshold is about 1.58e-5; `loud` is about 1.77e-5, just above it,
    // and `quiet` about 1.41e-5, just below.
    const float loud = 0.5f * std::pow(10.0f, -89.0f / 20.0f), quiet = 0.5f * std::pow(10.0f, -91.0f / 20.0f);
    Channels mono = {std::vector<float>(3000, quiet)};
    mono[0][10] = -0.5f; // the peak, negative
    mono[0][1000] = -loud;
    ImpulseResponse ir;
    ASSERT_TRUE(check(mono, 48000.0, ir).wasOk());
    // The last sample kept is index 1000, so the length is 1001; the 1999 quiet ones after it go.
    // Both the peak and that sample are negative, so levels must be judged by magnitude.
    EXPECT_EQ(ir.getNumSamples(), 1001);
    EXPECT_EQ(ir.getSamples().getSample(0, 0), quiet) << "silence at the start stays: it is the IR's timing";

    // Both channels end with the later one, and a long IR whose end is silent is kept, trimmed.
    Channels pair = {std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
    // Channel 0 alone would end after index 500, but channel 1 is still heard at 1500 (0.001 is 60
    // dB below the peak of 1), so both keep 1501 samples.
    pair[0][0] = 1.0f;
    pair[0][500] = 0.001f;
    pair[1][1500] = 0.001f;
    ASSERT_TRUE(check(pair, 48000.0, ir).wasOk());
    EXPECT_EQ(ir.getNumChannels(), 2);
    EXPECT_EQ(ir.getNumSamples(), 1501);
    EXPECT_EQ(ir.getSamples().getSample(1, 1500), 0.001f);

    // 12 s exceeds the 10 s limit, but the last sample, at -100 dB, is trimmed first and one
    // sample remains: the limit applies to the trimmed length.
    ASSERT_TRUE(check(lasting(12.0, 44100.0, 1e-5f), 44100.0, ir).wasOk())
        << "all but its first sample is below -90 dB";
    EXPECT_EQ(ir.getNumSamples(), 1);
    ASSERT_TRUE(check(lasting(10.0, 44100.0, 1e-4f), 44100.0, ir).wasOk()) << "10 s is not too long";
    EXPECT_EQ(ir.getNumSamples(), 441000);
    EXPECT_EQ(ir.getSampleRate(), 44100.0);
}

TEST(Cabinet, ARefusedImpulseResponseLeavesTheRunningCabinetPlaying)
{
    const auto input = cabfixtures::plucks(48000.0, 48000, 2u);
    Cabinet cabinet, reference;
    // Both cabinets get identical preparation, response and input, so `reference` shows what
    // `cabinet` would play had no refused load happened.
    for (Cabinet* c : {&cabinet, &reference})
    {
        c->prepare(48000.0, 256);
        const float* channels[] = {stereo[0].data(), stereo[1].data()};
        ASSERT_TRUE(c->load(channels, 2, 100, 48000.0).wasOk());
    }
    // These first runs put both cabinets in the same mid-stream state, so the refused loads hit
    // one that is already playing.
    cabfixtures::run(cabinet, input, {256});
    cabfixtures::run(reference, input, {256});
    // The lengths passed to load() below must match these vectors: 1000 zeros, and 100 samples
    // with a NaN at index 3.
    const std::vector<float> zeros(1000, 0.0f), withNan = withSample(stereo, 0, 3, std::nanf(""))[0];
    const float* allZero[] = {zeros.data()};
    const float* notFinite[] = {withNan.data()};
    const float* threeChannels[] = {stereo[0].data(), stereo[1].data(), stereo[0].data()};
    EXPECT_TRUE(cabinet.load(allZero, 1, 1000, 48000.0).failed());
    EXPECT_TRUE(cabinet.load(notFinite, 1, 100, 48000.0).failed());
    EXPECT_TRUE(cabinet.load(threeChannels, 3, 100, 48000.0).failed());
    EXPECT_EQ(cabinet.getImpulseResponse().getNumSamples(), 100);
    // The outputs must be exactly equal, so a refused load that reset or altered the running state
    // would show up here.
    EXPECT_EQ(cabfixtures::run(cabinet, input, {256}), cabfixtures::run(reference, input, {256}));
}
} // namespace
