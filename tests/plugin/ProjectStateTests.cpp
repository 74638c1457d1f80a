// What a project saves of the amplifier, and what comes back of a saved block however it was damaged.
#include "processor/PanelKnob.h"
#include "processor/ProjectState.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/StateBlocks.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace
{
// Turns the text into bytes and passes the rest on. The tone is a std::string, so it may hold zero
// bytes. Cases override format or declaredPayload to write a header that disagrees with what this
// version expects or with what follows.
juce::MemoryBlock frame(const juce::String& text, const std::string& tone = {}, int format = 1,
                        std::int64_t declaredPayload = -1)
{
    return stateblocks::frame(text.toStdString(), tone, format, declaredPayload);
}

// The panel object of a saved text with one knob's value written as `master`.
juce::String panelWithMaster(const juce::String& master)
{
    // The value is pasted in as raw JSON, so the caller chooses its type: 7 gives a number, "loud"
    // with its quotes a string, and null a null.
    return R"({"power": "on", "channel": "lead", "cabinet": "on", "normalise": "off", "presence": 1, "clean-bass": 0, "clean-middle": 0,
               "clean-treble": 0, "clean-gain": 10, "lead-bass": 2, "lead-middle": 0, "lead-treble": 0,
               "lead-gain": 14, "master": )" +
           master + "}";
}

// The settings that panelWithMaster's text should yield. Fields not set here keep their
// PanelSettings defaults, and the text spells out those same values (a clean gain of 10, for
// example), so the two functions must be changed together.
PanelSettings expectedPanel(float master)
{
    PanelSettings panel;
    panel.ampChannel = 0;
    panel.presenceDb = 1.0f;
    panel.leadBassDb = 2.0f;
    panel.leadGainDb = 14.0f;
    panel.masterDb = master;
    return panel;
}

ProjectState::Reading read(const juce::MemoryBlock& block)
{
    return ProjectState::read(block.getData(), block.getSize());
}
} // namespace

TEST(ProjectState, ReadsBackWhatItWroteBitForBit)
{
    ProjectState state;
    for (size_t k = 0; k < panelKnobs.size(); ++k)
    {
        // The fraction k/9 runs from 0, the knob's minimum, to 1, its maximum, at the tenth knob.
        // An eleventh would land above its range at 10/9, so the divisor has to follow the size of
        // the table.
        const auto& knob = panelKnobs[k];
        // Values of every kind of float: thirds, sevenths, the ends.
        const double fraction = static_cast<double>(k) / 9.0;
        state.panel.*knob.field = static_cast<float>(knob.minimum + (knob.maximum - knob.minimum) * fraction);
    }
    state.panel.ampState = 0;
    state.panel.ampChannel = 0;
    state.tone.fromFile = true;
    state.tone.file = juce::File("/somewhere/my amp ü.nam");
    // The explicit length keeps the bytes after the zero; without it the string would end after
    // the 19 characters of JSON. The count is 19 + 1 + 23, plus the literal's own terminator, so
    // the content also ends in a zero.
    state.tone.content = std::string("{\"weights\": [1, 2]}\0 and bytes after a zero", 44);
    state.toneFolder = juce::File("/somewhere");

    const auto reading = read(ProjectState::write(state));
    EXPECT_TRUE(reading.problems.isEmpty()) << reading.problems.joinIntoString("; ");
    EXPECT_EQ(reading.state.panel, state.panel);
    EXPECT_TRUE(reading.state.tone.fromFile);
    EXPECT_EQ(reading.state.tone.file, state.tone.file);
    EXPECT_EQ(reading.state.tone.content, state.tone.content);
    EXPECT_EQ(reading.state.toneFolder, state.toneFolder);

    // A default state has no tone file; it must come back as the built-in tone, without a problem
    // being reported.
    const auto builtIn = read(ProjectState::write(ProjectState()));
    EXPECT_TRUE(builtIn.problems.isEmpty());
    EXPECT_FALSE(builtIn.state.tone.fromFile);
}

TEST(ProjectState, CompressesAStandardCaptureToLessThanHalfItsText)
{
    const auto capture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/lead_capture_standard.nam");
    ProjectState state;
    state.tone.fromFile = true;
    state.tone.file = capture;
    state.tone.content = capture.loadFileAsString().toStdString();
    // Makes sure the fixture was found and is of realistic size. A missing file would load as an
    // empty string, and the ratio below would then say nothing.
    ASSERT_GT(state.tone.content.size(), 150000u);
    EXPECT_LT(ProjectState::write(state).getSize(), state.tone.content.size() / 2);
}

TEST(ProjectState, RestoresWhatItCanOfADamagedBlockAndNamesTheRest)
{
    // The rule behind the table: a bad value costs only itself. With master written as 7, that
    // knob falls back to its default of -12 while the other panel values are kept. A payload that
    // cannot be read at all gives the full defaults, and an unusable tone leaves the panel intact.
    const struct
    {
        const char* what;
        juce::MemoryBlock block;
        PanelSettings panel;
        const char* problem; // a phrase of the one problem reported; empty: none
    } cases[] = {
        {"an empty block, from a version that saved nothing", {}, PanelSettings(), ""},
        {"random bytes", juce::MemoryBlock("\x13\x99garbage of a host", 19), PanelSettings(),
         "not one Korvalin wrote"},
        {"a header alone", juce::MemoryBlock("KRVS\1\0\0\0\0\0\0\0", 12), PanelSettings(), "damaged"},
        {"a payload that is not JSON", frame("{\"panel\": "), PanelSettings(), "damaged"},
        {"a payload that nests too deep", frame(juce::String::repeatedString("[", 5000)), PanelSettings(),
         "damaged"},
        {"a knob out of its range", frame("{\"panel\": " + panelWithMaster("7") + "}"), expectedPanel(-12.0f),
         "\"master\" is out of its range"},
        {"a knob that is not a number", frame("{\"panel\": " + panelWithMaster("\"loud\"") + "}"),
         expectedPanel(-12.0f), "\"master\" is not a number"},
        {"a knob written as NaN", frame("{\"panel\": " + panelWithMaster("null") + "}"),
         expectedPanel(-12.0f), "\"master\" is not a number"},
        {"a later version with fields this one does not know",
         frame("{\"panel\": " + panelWithMaster("-3") +
                   ", \"tone\": {\"kind\": \"built-in\"}, \"gizmo\": [1]}",
               {}, 2),
         expectedPanel(-3.0f), "later version"},
        {"a huge declared size", frame("{}", {}, 1, 0x7fffffff), PanelSettings(), "larger than"},
        {"a tone that says it holds more than follows",
         frame("{\"panel\": " + panelWithMaster("-3") +
                   ", \"tone\": {\"kind\": \"file\", \"path\": \"/a.nam\", \"bytes\": 100}}",
               "short"),
         expectedPanel(-3.0f), "incomplete"},
        {"a tone larger than any model file",
         frame("{\"panel\": " + panelWithMaster("-3") +
               ", \"tone\": {\"kind\": \"file\", \"path\": \"/a.nam\", \"bytes\": 99999999999}}"),
         expectedPanel(-3.0f), "size"},
    };
    for (const auto& c : cases)
    {
        const auto reading = read(c.block);
        EXPECT_EQ(reading.state.panel, c.panel) << c.what;
        // No row holds a complete tone file, so a tone cut short or with an impossible size must
        // not be handed on as one from a file.
        EXPECT_FALSE(reading.state.tone.fromFile) << c.what;
        const auto problems = reading.problems.joinIntoString("; ");
        // A problem is reported exactly when the row names one. This line decides for the row with
        // an empty phrase, because any text contains the empty string and the next check would
        // pass regardless.
        EXPECT_EQ(problems.isEmpty(), c.problem[0] == '\0') << c.what << ": " << problems;
        EXPECT_TRUE(problems.contains(c.problem)) << c.what << ": " << problems;
    }
}

TEST(ProjectState, AGoodBlockCutAnywhereGivesItsWholeStateOrTheDefaultsWithAWord)
{
    ProjectState state;
    state.panel = expectedPanel(-5.0f);
    state.tone.fromFile = true;
    state.tone.file = juce::File("/a/b.json");
    state.tone.content = testmodels::identity("2").toStdString();
    const auto block = ProjectState::write(state);
    // Starts at 1 because an empty block is a valid case that gives the defaults silently. The
    // step of 10 samples the cuts, at 1, 11, 21 and so on, to keep the test short.
    for (size_t size = 1; size < block.getSize(); size += 10)
    {
        const auto reading = ProjectState::read(block.getData(), size);
        const bool whole = reading.state.panel == state.panel && reading.state.tone.fromFile &&
                           reading.state.tone.content == state.tone.content;
        // Only the stream's last bytes (its checksum) may go without a word.
        EXPECT_TRUE(!reading.problems.isEmpty() || (whole && size + 8 >= block.getSize())) << size;
        // The panel is restored completely or not at all, never as a mixture, and the next line
        // asks the same of the tone. The panel may still survive alone when only the tone is cut.
        EXPECT_TRUE(reading.state.panel == state.panel || reading.state.panel == PanelSettings()) << size;
        EXPECT_TRUE(!reading.state.tone.fromFile || reading.state.tone.content == state.tone.content) << size;
    }
}

TEST(ProjectState, ABlockThatInflatesWithoutEndCostsNoMoreThanItsDeclaredSize)
{
    // 200 MiB of zeros compress to about 200 KB; the block declares 1 KiB.
    juce::MemoryOutputStream bomb;
    // Writes the header by hand, as four letters, the format number and the declared payload size,
    // because the size must contradict the compressed stream that follows.
    bomb.write("KRVS", 4);
    bomb.writeInt(1);
    bomb.writeInt(1024);
    {
        juce::GZIPCompressorOutputStream compressor(bomb, 9);
        const std::vector<char> zeros(1 << 20, 0);
        for (int i = 0; i < 200; ++i)
            compressor.write(zeros.data(), zeros.size());
    }
    // The time limit stands in for a measure of work: a reader that inflated everything would go
    // through 200 times 1 MiB, whereas one that stops near the declared 1024 bytes finishes at
    // once.
    const auto started = std::chrono::steady_clock::now();
    const auto reading = ProjectState::read(bomb.getData(), bomb.getDataSize());
    EXPECT_TRUE(reading.problems.joinIntoString("; ").contains("damaged"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "far less than 200 MiB";
}

namespace
{
// Saves through the call a host uses, so these tests cover the processor's own part as well as the
// block format.
juce::MemoryBlock stateOf(RoziVudIrAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(RoziVudIrAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // The framework's interface takes the size as an int, hence the cast. An empty block arrives
    // with size 0.
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace

TEST(ProjectState, AProcessorRestoresThePanelAndTheToneAndPlaysTheSavedCopyWhenTheFileIsGone)
{
    const auto file = testmodels::writeTemporaryFile("saved tone.json", testmodels::identity("2"));
    RoziVudIrAudioProcessor saved;
    saved.applyPanel(expectedPanel(-3.0f));
    ASSERT_TRUE(saved.loadToneFile(file).wasOk());
    // Taken while the file still holds level 2. The same block is restored twice below, so what
    // differs between the two results comes from the file on disk.
    const auto block = stateOf(saved);

    RoziVudIrAudioProcessor restored;
    restore(restored, block);
    EXPECT_EQ(restored.panelSettings(), expectedPanel(-3.0f));
    EXPECT_EQ(restored.getModelPlayer().levelAdjust(), 2.0f);
    EXPECT_EQ(restored.toneLine().text, "saved tone.json");
    EXPECT_EQ(restored.lastToneFolder(), file.getParentDirectory());

    // Changed on disk since: the saved bytes play, and the line says where they came from.
    file.replaceWithText(testmodels::identity("3"));
    // Level 2 rather than 3 shows that the saved bytes are played and not the changed file. This
    // is normal operation, so the tone line carries its origin but is not marked as a note.
    RoziVudIrAudioProcessor moved;
    restore(moved, block);
    EXPECT_EQ(moved.getModelPlayer().levelAdjust(), 2.0f);
    EXPECT_EQ(moved.toneLine().text, "saved tone.json (from the project)");
    EXPECT_FALSE(moved.toneLine().note);

    // Saved again, path and bytes are kept, so nothing is lost by reopening and saving.
    file.deleteFile();
    RoziVudIrAudioProcessor again;
    // The state is taken from a processor that was itself restored from a saved copy, and the file
    // is now gone. Both the level and the original path must survive this second round.
    restore(again, stateOf(moved));
    EXPECT_EQ(again.getModelPlayer().levelAdjust(), 2.0f);
    EXPECT_EQ(again.getModelPlayer().playing().file, file);
}

TEST(ProjectState, ASavedToneRefusedTodayGivesWayToTheChannelsModelAndIsSavedAgainAsItWas)
{
    ProjectState state;
    state.panel = expectedPanel(-3.0f);
    state.tone.fromFile = true;
    state.tone.file = juce::File("/gone/future amp.nam");
    // Well-formed JSON that names an architecture the loader does not support, so the refusal
    // comes from the model loader and not from damage to the saved block.
    state.tone.content = R"({"architecture": "Quantum", "config": {}, "weights": []})";
    RoziVudIrAudioProcessor processor;
    restore(processor, ProjectState::write(state));
    EXPECT_EQ(processor.panelSettings(), state.panel);
    EXPECT_FALSE(processor.getModelPlayer().playing().fromFile);
    // The restored panel selects the lead channel, number 0, so the fallback has to follow the
    // restored channel and not the clean default.
    EXPECT_EQ(processor.getModelPlayer().playing().builtInChannel, 0) << "the lead channel's model";
    const auto line = processor.toneLine();
    EXPECT_TRUE(line.note);
    EXPECT_TRUE(line.text.startsWith("Not loaded: future amp.nam: is a model of architecture \"Quantum\""))
        << line.text;
    EXPECT_TRUE(line.text.endsWith("; playing the built-in lead model")) << line.text;

    // The refused tone is not playing but is still written out with its path and bytes, so opening
    // and saving a project here does not lose it.
    const auto kept = read(stateOf(processor));
    EXPECT_EQ(kept.state.tone.content, state.tone.content);
    EXPECT_EQ(kept.state.tone.file, state.tone.file);

    // A tone chosen since takes its place.
    processor.switchChannel();
    EXPECT_FALSE(read(stateOf(processor)).state.tone.fromFile);
}

TEST(ProjectState, ADamagedStateRestoresWhatItCanAndTheLineSaysWhatNot)
{
    RoziVudIrAudioProcessor processor;
    // Master is out of range and the tone is sound, so one setting falls back while the rest is
    // restored. The line then names both the loss and what is playing.
    restore(processor,
            frame("{\"panel\": " + panelWithMaster("7") + ", \"tone\": {\"kind\": \"built-in\"}}"));
    EXPECT_EQ(processor.panelSettings(), expectedPanel(-12.0f));
    const auto line = processor.toneLine();
    EXPECT_TRUE(line.note);
    EXPECT_EQ(line.text,
              "Not restored: the setting \"master\" is out of its range; playing the built-in lead model");

    // An empty block opens at the defaults without a word.
    restore(processor, juce::MemoryBlock());
    EXPECT_EQ(processor.panelSettings(), PanelSettings());
    EXPECT_EQ(processor.toneLine().text, "");
}

TEST(ProjectState, EveryPanelActionTellsTheHostItsProjectChangedAndARestoreDoesNot)
{
    // What the framework's wrappers hear: LV2 sends state:StateChanged, VST3 asks to be marked dirty, so
    // that a host asks to save a project whose amplifier was changed only on the panel.
    struct : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.nonParameterStateChanged ? 1 : 0;
        }
    } host;
    const auto file = testmodels::writeTemporaryFile("chosen tone.json", testmodels::identity("2"));
    RoziVudIrAudioProcessor processor;
    processor.addListener(&host);

    ProjectState saved;
    saved.panel = expectedPanel(-3.0f);
    // Restoring settings that differ from the current ones must still leave the count at zero;
    // otherwise a project would look modified as soon as it was opened.
    restore(processor, ProjectState::write(saved));
    EXPECT_EQ(host.changes, 0) << "a restore is the host's own doing";

    processor.applyPanel(expectedPanel(-9.0f));
    EXPECT_EQ(host.changes, 1) << "a knob";
    processor.switchChannel();
    EXPECT_EQ(host.changes, 2) << "the channel switch";
    ASSERT_TRUE(processor.loadToneFile(file).wasOk());
    EXPECT_EQ(host.changes, 3) << "a tone file";
    // The load fails but the count still rises, because the folder it remembers is part of the
    // saved state.
    EXPECT_TRUE(processor.loadToneFile(file.getSiblingFile("no such tone.json")).failed());
    EXPECT_EQ(host.changes, 4) << "a refused file still moves the chooser's folder";
    processor.removeListener(&host);
}
