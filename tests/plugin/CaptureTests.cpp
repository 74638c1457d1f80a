// Captured amps (.nam files) in the processor: how they load, play, start and give way.
#include "model/ModelReader.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
const juce::File fixtures = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam");

std::vector<float> fixtureInput(const juce::String& name)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(fixtures.getChildFile(name + ".input.f32").loadFileAsData(bytes)) << name;
    std::vector<float> samples(bytes.getSize() / sizeof(float));
    std::memcpy(samples.data(), bytes.getData(), samples.size() * sizeof(float));
    return samples;
}

// The capture's network alone, as its file gives it (not folded), run directly on the raw input after as
// much silence as its receptive field spans.
std::vector<float> networkAlone(const juce::File& file, const std::vector<float>& input)
{
    const ModelReader reader(file);
    EXPECT_TRUE(reader.check().wasOk()) << file.getFileName() << ": " << reader.check().getErrorMessage();
    LayerArrayModel network;
    network.setParams(reader.layerArrays, reader.captureWeights);
    network.prepare(512);
    // Runs the silence in place, its output overwriting it, and drops the result. After a
    // receptive field of it the memories hold what endless silence would leave, which is the state
    // the processor is expected to start a capture in.
    std::vector<float> silence(static_cast<size_t>(network.receptiveField()), 0.0f);
    network.process(silence.data(), silence.data(), static_cast<int>(silence.size()));
    std::vector<float> output(input.size());
    network.process(input.data(), output.data(), static_cast<int>(input.size()));
    return output;
}

// The processor at the panel's defaults: the right channel carries something else than the left.
struct Amp
{
    RoziVudIrAudioProcessor processor;
    juce::MidiBuffer midi;

    // At the captures' own 48 kHz no resampling stands between the input and the network, so the
    // output can be compared sample by sample.
    Amp() { processor.prepareToPlay(48000.0, 256); }

    // Channel 0 and channel 1 of what comes out, in blocks of 256.
    std::pair<std::vector<float>, std::vector<float>> play(const std::vector<float>& left)
    {
        const int length = static_cast<int>(left.size());
        juce::AudioBuffer<float> track(2, length);
        // The fixed seed gives each call the same right channel, so two processors played the same
        // left signal get the same input throughout.
        juce::Random random(3);
        for (int i = 0; i < length; ++i)
        {
            track.setSample(0, i, left[static_cast<size_t>(i)]);
            track.setSample(1, i, random.nextFloat() - 0.5f);
        }
        for (int start = 0; start < length; start += 256)
        {
            // Refers to the track's own samples and copies nothing, so processBlock writes its
            // output over the input in the track. The last block is shorter when the length is no
            // multiple of 256.
            juce::AudioBuffer<float> block(track.getArrayOfWritePointers(), 2, start,
                                           std::min(256, length - start));
            processor.processBlock(block, midi);
        }
        return {{track.getReadPointer(0), track.getReadPointer(0) + length},
                {track.getReadPointer(1), track.getReadPointer(1) + length}};
    }
};

// How far two signals stray apart, relative to the first one's peak.
float stray(const std::vector<float>& expected, const std::vector<float>& actual)
{
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::abs(expected[i]));
        worst = std::max(worst, std::abs(actual[i] - expected[i]));
    }
    // A silent expected signal divides by zero, and the infinity or NaN that results fails the
    // EXPECT_LT of the callers: a comparison against nothing cannot pass.
    return worst / peak;
}

// One array of one channel, kernel 2 over dilations 1 and 2, Tanh, with biases everywhere: silence
// settles to an offset after 4 samples, and from zero memories the first samples miss it.
juce::String offsetCapture()
{
    // With silence in, layer 1 has only its bias: tanh(0.5) is about 0.462, and its 1x1 hands on
    // 0.8 * 0.462 + 0.3, about 0.670. Layer 2 reaches two samples back, so from zero memories its
    // older tap reads 0 in place of 0.670 for two samples, which is the step the test looks for.
    const float weights[] = {
        1.0f,                                 // rechannel
        0.4f,  0.6f, 0.5f,  0.7f, 0.8f, 0.3f, // layer 1: dilated taps, bias, mixin, 1x1, its bias
        -0.5f, 0.9f, 0.45f, 0.7f, 0.8f, 0.3f, // layer 2
        1.2f,  0.2f,                          // head rechannel and its bias
        1.0f};                                // head_scale
    juce::String list;
    for (const float w : weights)
        list << (list.isEmpty() ? "" : ", ") << juce::String(w, 6);
    return R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000, "config": {"layers": [
                {"input_size": 1, "condition_size": 1, "head_size": 1, "channels": 1, "kernel_size": 2,
                 "dilations": [1, 2], "activation": "Tanh", "gated": false, "head_bias": true}],
               "head": null, "head_scale": 1.0}, "weights": [)" +
           list + "]}";
}
} // namespace

TEST(Capture, PlaysAtThePanelsDefaultsWhatItsNetworkPlaysOnTheRawInput)
{
    for (const char* name : {"standard", "gated", "gated_mixed_arrays", "head_scale_from_weights"})
    {
        const auto file = fixtures.getChildFile(juce::String(name) + ".nam");
        const auto input = fixtureInput(name);
        const auto expected = networkAlone(file, input);

        Amp amp;
        // After the clean model, whose level factor of 10 is its own and not the capture's.
        ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
        const auto loaded = amp.processor.loadToneFile(file);
        ASSERT_TRUE(loaded.wasOk()) << name << ": " << loaded.getErrorMessage();
        EXPECT_EQ(amp.processor.getModelPlayer().sampleRate(), 48000.0) << name;

        const auto [left, right] = amp.play(input);
        // The chain's gain and master, undone inside the network, leave float rounding.
        EXPECT_LT(stray(expected, left), 1e-5f) << name;
        // Equal to the bit, although the right input was noise: the left input alone feeds the
        // network, and its output goes to both channels.
        EXPECT_EQ(left, right) << name;
    }
}

TEST(Capture, StartsSettledSoThatACaptureWithAnOffsetOnSilenceDoesNotThump)
{
    const auto file = testmodels::writeTemporaryFile("offset.nam", offsetCapture());
    const std::vector<float> silence(512, 0.0f);

    // The fixture has the fault to show: from zero memories its first samples miss the offset.
    const ModelReader reader(file);
    ASSERT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    // The list in offsetCapture is written by hand; its 16 numbers have to be as many as the
    // arrays take, 1 + 6 + 6 + 2 + 1.
    ASSERT_EQ(LayerArrayModel::weightCount(reader.layerArrays), reader.captureWeights.size());
    LayerArrayModel fromZero;
    fromZero.setParams(reader.layerArrays, reader.captureWeights);
    fromZero.prepare(512);
    std::vector<float> unsettled(silence.size());
    fromZero.process(silence.data(), unsettled.data(), static_cast<int>(silence.size()));
    const float offset = unsettled.back();
    // These two checks keep the test from passing empty: an offset near zero would make no thump,
    // and a first sample already on it would show nothing about the start.
    ASSERT_GT(std::abs(offset), 0.1f);
    ASSERT_GT(std::abs(unsettled.front() - offset), 0.05f);

    Amp amp;
    ASSERT_TRUE(amp.processor.loadToneFile(file).wasOk());
    const auto left = amp.play(silence).first;
    // Checked from sample 0 on, so neither a settling network nor a fade-in from zero gets
    // through.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(left[i], offset, 1e-5f * std::abs(offset)) << "sample " << i;
}

TEST(Capture, ARefusedCaptureLeavesTheRunningModelPlaying)
{
    const auto good = fixtures.getChildFile("gated.nam");
    const auto input = fixtureInput("gated");
    // The reference plays the whole input at once. The processor plays it in halves with the
    // refused load between, so a reset, a gap or a restart of the capture's memories shows in the
    // second half.
    const auto expected = networkAlone(good, input);
    const auto half = input.size() / 2;
    const std::vector<float> first(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<float> second(input.begin() + static_cast<std::ptrdiff_t>(half), input.end());

    const auto text = good.loadFileAsString();
    auto shortOfAWeight = juce::JSON::parse(text);
    shortOfAWeight["weights"].getArray()->removeLast();
    const struct
    {
        const char* what;
        juce::String capture;
    } refused[] = {
        {"an LSTM", text.replace("\"WaveNet\"", "\"LSTM\"")},
        {"a weight short", juce::JSON::toString(shortOfAWeight)},
        {"an activation the engine lacks", text.replace("\"Tanh\"", "\"Swish\"")},
    };
    for (const auto& c : refused)
    {
        Amp amp;
        ASSERT_TRUE(amp.processor.loadToneFile(good).wasOk());
        auto played = amp.play(first).first;
        const auto loaded =
            amp.processor.loadToneFile(testmodels::writeTemporaryFile("refused.nam", c.capture));
        EXPECT_TRUE(loaded.failed()) << c.what;
        const auto rest = amp.play(second).first;
        played.insert(played.end(), rest.begin(), rest.end());
        EXPECT_LT(stray(expected, played), 1e-5f) << c.what << ": the capture plays on, unbroken";
    }

    // And a built-in model goes on too.
    Amp amp;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    EXPECT_TRUE(amp.processor.loadToneFile(testmodels::writeTemporaryFile("refused.nam", refused[0].capture))
                    .failed());
    EXPECT_FALSE(amp.processor.getModelPlayer().playsCapture());
    // The built-in model still has its own level factor and rate, so the refused capture left
    // neither behind.
    EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), 10.0f);
    EXPECT_EQ(amp.processor.getModelPlayer().sampleRate(), 44100.0);
}

TEST(Capture, TheBuiltInModelTakesOverAgainAtItsOwnRate)
{
    Amp amp;
    ASSERT_TRUE(amp.processor.loadToneFile(fixtures.getChildFile("gated.nam")).wasOk());
    ASSERT_TRUE(amp.processor.getModelPlayer().playsCapture());
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    EXPECT_FALSE(amp.processor.getModelPlayer().playsCapture());
    EXPECT_EQ(amp.processor.getModelPlayer().sampleRate(), 44100.0);

    // It plays as a processor that never saw the capture.
    Amp fresh;
    ASSERT_TRUE(fresh.processor.loadBuiltInModel().wasOk());
    const auto input = fixtureInput("gated");
    // Compared to the bit: a level, rate or memory left over from the capture would make the two
    // differ.
    EXPECT_EQ(amp.play(input).first, fresh.play(input).first);
}

TEST(Capture, ACaptureThatWouldPlayFarLouderThanAnyAmpIsRefusedAtLoad)
{
    const auto text = fixtures.getChildFile("gated.nam").loadFileAsString();
    // Puts new weights into the fixture's text and leaves all else as it stands. The callback gets
    // the index and the old value of each weight and returns the text to write.
    const auto withWeights =
        [&](const std::function<juce::String(int index, const juce::var& weight)>& weight)
    {
        juce::var document;
        EXPECT_TRUE(juce::JSON::parse(text, document).wasOk());
        auto* weights = document["weights"].getArray();
        juce::String list;
        for (int i = 0; i < weights->size(); ++i)
            list << (i == 0 ? "" : ",") << weight(i, weights->getReference(i));
        const auto start = text.indexOf("\"weights\"");
        // The weights are a flat list, so the first closing bracket after the opening one ends it.
        const auto open = text.indexOfChar(start, '['), close = text.indexOfChar(open, ']');
        return text.substring(0, open + 1) + list + text.substring(close);
    };
    // The last weight is the head scale, as in offsetCapture, so changing it alone scales the
    // output and leaves the network's inside as it was.
    const int last = juce::JSON::parse(text)["weights"].getArray()->size() - 1;
    // The largest float is about 3.4e38, so all these weights are finite in themselves and it is
    // the playing that overflows: a product of two weights of 1e20 would be 1e40, and a head scale
    // of 3e38 overflows once the head gives more than about 1.13. At 1e30 the output stays finite,
    // so the answer names its peak instead.
    const struct
    {
        const char* what;
        juce::String capture;
        const char* answer; // empty: it loads
    } cases[] = {
        {"every weight 3e38", withWeights([](int, const juce::var&) { return juce::String("3e38"); }),
         "values that are not finite"},
        {"every weight 1e20", withWeights([](int, const juce::var&) { return juce::String("1e20"); }),
         "values that are not finite"},
        {"a head scale of 3e38",
         withWeights([&](int i, const juce::var& w)
                     { return i == last ? juce::String("3e38") : w.toString(); }),
         "values that are not finite"},
        {"a head scale of 1e30",
         withWeights([&](int i, const juce::var& w)
                     { return i == last ? juce::String("1e30") : w.toString(); }),
         "with a peak of"},
        {"the capture as it was", text, ""},
    };
    for (const auto& c : cases)
    {
        Amp amp;
        const auto file = testmodels::writeTemporaryFile("loud.nam", c.capture);
        const auto loaded = amp.processor.loadToneFile(file);
        // The unchanged capture has to load, which shows that the refusals come from the new
        // weights and not from the fixture itself.
        if (c.answer[0] == '\0')
        {
            EXPECT_TRUE(loaded.wasOk()) << c.what << ": " << loaded.getErrorMessage();
            continue;
        }
        EXPECT_TRUE(loaded.getErrorMessage().contains(c.answer))
            << c.what << ": " << loaded.getErrorMessage();
        EXPECT_TRUE(loaded.getErrorMessage().startsWith("answers "))
            << c.what << ": " << loaded.getErrorMessage();
        EXPECT_FALSE(amp.processor.getModelPlayer().playsCapture()) << c.what;
    }
}
