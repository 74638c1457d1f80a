/*
 * Drives the processor and its editor without a plugin host, checking both what the panel paints
 * and what the processor plays. The panel tests mostly share a fixture that owns a processor and
 * its editor, reaches the controls by child index and calls the panel's handlers directly; results
 * are read back from the processor's settings, the controls' pictures and text, or a painted
 * snapshot compared with the embedded artwork. The audio tests feed seeded noise through separate
 * processors and compare the samples exactly. Work posted to JUCE's message queue waits until a
 * test drains it, so the places where the queue is drained are part of each scenario.
 */
#include "editor/RoziVudIrAudioProcessorEditor.h"
#include "processor/PanelKnob.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>

namespace juce
{
// JUCE's own step of its message loop (what runDispatchLoop repeats).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Drains the queue and returns as soon as nothing is pending, because the argument true makes the
// dispatch return instead of waiting. Messages that a handler posts while the loop runs are
// delivered too.
void runMessageLoop()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// The cache finds a picture by the address of its data, so repeated calls for one array share the
// same pixels while the picture stays cached. That matters for the tests' comparisons:
// juce::Image's == asks whether two images share pixel data, not whether their pixels look alike.
juce::Image resource(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// These are functions, not images, so no picture is decoded while the program's static objects are
// being initialised.
const auto switchUp = []
{ return resource(BinaryData::power_switch_up_png, BinaryData::power_switch_up_pngSize); };
const auto switchDown = []
{ return resource(BinaryData::power_switch_down_png, BinaryData::power_switch_down_pngSize); };
const auto lampOn = [] { return resource(BinaryData::led_blue_on_png, BinaryData::led_blue_on_pngSize); };
const auto lampOff = [] { return resource(BinaryData::led_blue_off_png, BinaryData::led_blue_off_pngSize); };
const auto cleanBackground = []
{ return resource(BinaryData::amp_clean_png, BinaryData::amp_clean_pngSize); };
const auto leadBackground = [] { return resource(BinaryData::amp_lead_png, BinaryData::amp_lead_pngSize); };
const auto offBackground = [] { return resource(BinaryData::amp_off_png, BinaryData::amp_off_pngSize); };

// The order is a contract: a value is used as the index into panelKnobs, knobX and the tests'
// expected arrays, and as the offset from the first knob's child index.
enum Knob
{
    presence,
    cleanBass,
    cleanMiddle,
    cleanTreble,
    cleanGain,
    leadBass,
    leadMiddle,
    leadTreble,
    leadGain,
    master
};

// A processor with its editor open, the way a host holds them; the panel's controls are found by the
// order in which the editor adds them.
struct OpenPanel
{
    // Declared before the editor so that it is destroyed after it; the editor's base class keeps a
    // reference to its processor.
    RoziVudIrAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    OpenPanel() { open(); }

    // Called again, this replaces the panel but keeps the processor. The new editor is created
    // before reset deletes the old one, so both exist for a moment. The caller of createEditor
    // owns the result, hence the unique_ptr.
    void open()
    {
        editor.reset(processor.createEditor());
        runMessageLoop();
    }

    // A cast to a reference throws std::bad_cast if the editor is of another type, so the test
    // fails there.
    RoziVudIrAudioProcessorEditor& panel() { return dynamic_cast<RoziVudIrAudioProcessorEditor&>(*editor); }
    // The cast tells a slider from a button, but not one image button from another, so the index
    // numbers below must follow the order in which the editor adds its controls. A control
    // inserted ahead of others shifts the numbers after it.
    template <typename Type>
    Type& child(int index)
    {
        auto* component = dynamic_cast<Type*>(editor->getChildComponent(index));
        EXPECT_NE(component, nullptr) << "child " << index;
        return *component;
    }
    juce::ImageButton& powerSwitch() { return child<juce::ImageButton>(0); }
    juce::TextButton& loadButton() { return child<juce::TextButton>(1); }
    juce::Label& toneName() { return child<juce::Label>(2); }
    juce::ImageButton& channelSwitch() { return child<juce::ImageButton>(3); }
    juce::ImageButton& powerLed() { return child<juce::ImageButton>(4); }
    // The ten knobs are children 5 to 14: presence is 5 + 0 and master is 5 + 9, just before the
    // cabinet's load button at 15.
    juce::Slider& knob(Knob k) { return child<juce::Slider>(5 + k); }
    juce::TextButton& loadCabinetButton() { return child<juce::TextButton>(15); }
    juce::Label& cabinetName() { return child<juce::Label>(16); }
    juce::ImageButton& cabinetSwitch() { return child<juce::ImageButton>(17); }
    juce::ImageButton& normaliseSwitch() { return child<juce::ImageButton>(18); }

    // Calls the listener's method directly, past the button's own mouse and toggle handling.
    // Nothing is queued by the click itself, so what the handler does at once can be checked on
    // the next line.
    void click(juce::Button& button) { panel().buttonClicked(&button); }
    PanelSettings settings() const { return processor.panelSettings(); }
    // Serves as a fingerprint of the loaded model: the tests expect 10 for the built-in clean
    // model, 0 for the lead model, and 2 or 3 for files written with those numbers.
    float level() const { return processor.getModelPlayer().levelAdjust(); }
    // The synchronous notification reaches the listeners before setValue returns, so the settings
    // can be read straight afterwards. Setting the value a slider already has notifies nobody.
    void turn(Knob k, double value) { knob(k).setValue(value, juce::sendNotificationSync); }

    // Scale 1 gives one image pixel per panel unit, so the pixel helpers can use the panel's own
    // coordinates.
    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }
};

// How many pixels of the head (between the white top and the knob row, lamp excepted) differ.
int headDifference(const juce::Image& snapshot, const juce::Image& background)
{
    const juce::Image::BitmapData a(snapshot, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(background, juce::Image::BitmapData::readOnly);
    int different = 0;
    // The comparison is exact, so a single pixel off by one colour step counts. The skipped square
    // spans 970 to 1029 across and 155 to 214 down, which covers the 50 by 50 lamp at (975, 160)
    // with five pixels to spare on each side; the lamp is a control painted over the background.
    for (int y = 135; y < 470; ++y)
        for (int x = 0; x < 1085; ++x)
            if (!juce::Rectangle<int>(970, 155, 60, 60).contains(x, y))
                different += a.getPixelColour(x, y) != b.getPixelColour(x, y);
    return different;
}

// Which filmstrip frame a knob shows: the frame that, drawn over the background where the look draws
// it, reproduces the snapshot exactly there.
int shownFrame(const juce::Image& snapshot, const juce::Image& background, int knobX)
{
    const auto filmstrip = resource(BinaryData::knob_silver_png, BinaryData::knob_silver_pngSize);
    // The picture starts one pixel left of the knob and 15 below its top at 495. For the knob at
    // 97 it covers columns 96 to 169.
    const juce::Rectangle<int> area(knobX - 1, 510, 74, 74);
    const juce::Image::BitmapData shown(snapshot, juce::Image::BitmapData::readOnly);
    // The strip stacks its frames downwards, 100 pixels each, so frame 15 is read from rows 1500
    // to 1599 and scaled to 74 by 74. Each candidate is scaled by JUCE's own drawing code, which
    // lets the match be exact. If two frames looked the same, the lower number would be returned.
    for (int frame = 0; frame < 30; ++frame)
    {
        juce::Image candidate(juce::Image::ARGB, 1085, 660, true);
        {
            // The inner scope ends the graphics context before the pixels are read back.
            juce::Graphics g(candidate);
            g.drawImageAt(background, 0, 0);
            g.drawImage(filmstrip, area.getX(), area.getY(), 74, 74, 0, frame * 100, 100, 100);
        }
        const juce::Image::BitmapData drawn(candidate, juce::Image::BitmapData::readOnly);
        bool same = true;
        // Starts at the knob's own left edge: the picture's first column lies outside the
        // component and is clipped away when the panel paints it.
        for (int y = area.getY(); same && y < area.getBottom(); ++y)
            for (int x = juce::jmax(knobX, area.getX()); same && x < area.getRight(); ++x)
                same = shown.getPixelColour(x, y) == drawn.getPixelColour(x, y);
        if (same)
            return frame;
    }
    // No test expects a negative frame, so a knob that matches none of the thirty fails its check.
    return -1;
}

// Left edges of the knobs in panel pixels, indexed by Knob: cleanBass, value 1, is at 197.
constexpr int knobX[] = {97, 197, 280, 378, 456, 553, 636, 726, 806, 903};

// A host keeps X errors from ending its process, as JUCE's own apps do: with no window manager running,
// the X server refuses some of the properties JUCE gives a window on screen.
void ignoreXErrorsAsHostsDo()
{
    // Static, so the library is opened once and stays loaded. The handler is set for the whole
    // process and therefore stays in force for later tests. Where the library or the function is
    // not found, getFunction gives null and nothing is changed.
    static juce::DynamicLibrary x11("libX11.so.6");
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto setHandler = reinterpret_cast<SetHandler>(x11.getFunction("XSetErrorHandler")))
        setHandler([](void*, void*) { return 0; });
}

// Four blocks of 256 samples of noise through the processor, prepared for that size.
juce::AudioBuffer<float> playNoise(RoziVudIrAudioProcessor& processor)
{
    constexpr int blockSize = 256;
    processor.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> track(2, 4 * blockSize);
    // The fixed seed gives every call the same noise, so two processors can be compared sample by
    // sample. The generator runs on from the left channel into the right, so the two channels
    // differ. Values lie from -0.5 up to, but not including, 0.5.
    juce::Random random(21);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
            track.setSample(c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    for (int start = 0; start < track.getNumSamples(); start += blockSize)
    {
        // This buffer refers to the track's memory and does not copy it, so processBlock leaves
        // its output in the track. The second block, for example, is samples 256 to 511.
        juce::AudioBuffer<float> block(track.getArrayOfWritePointers(), 2, start, blockSize);
        processor.processBlock(block, midi);
    }
    return track;
}

// Noise through the processor in blocks of 128, with `between` run before each block.
template <typename Between>
juce::AudioBuffer<float> stream(RoziVudIrAudioProcessor& processor, int blocks, Between&& between)
{
    constexpr int blockSize = 128;
    processor.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> track(2, blocks * blockSize);
    juce::Random random(33);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
            track.setSample(c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        // Runs on the same thread, between two processBlock calls, so whatever the callback does
        // falls at a fixed sample position on each run.
        between(block);
        juce::AudioBuffer<float> part(track.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
        processor.processBlock(part, midi);
    }
    return track;
}

// What korvalin-render plays at the panel's defaults: the knobs' reset values, handed over by hand.
juce::AudioBuffer<float> defaultRender()
{
    // This processor never has an editor. Its values go in through the separate setters, which
    // makes the result a reference independent of the panel's own path. The numbers must agree
    // with the resting values that the double-click test lists.
    RoziVudIrAudioProcessor reference;
    reference.setCleanGain(10.0f);
    reference.setLeadGain(10.0f);
    reference.setMaster(-12.0f);
    reference.setEqualiser(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(reference.loadBuiltInModel().wasOk());
    return playNoise(reference);
}

// No tolerance is allowed: a difference in the last bit counts. A NaN is unequal even to itself,
// so it also makes the result false.
bool sameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(c, i) != b.getSample(c, i))
                return false;
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}
} // namespace

TEST(Editor, AnInstanceWhosePanelWasMadeAndDroppedAtOncePlaysThePanelsDefaultsBesideAnOpenPanel)
{
    // One instance's panel is on screen; a host then makes another instance's panel only to ask whether
    // there is one, and drops it before its message loop runs.
    ignoreXErrorsAsHostsDo();
    RoziVudIrAudioProcessor shown;
    std::unique_ptr<juce::AudioProcessorEditor> panel(shown.createEditor());
    panel->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    panel->setVisible(true);
    runMessageLoop();

    RoziVudIrAudioProcessor asked;
    // Deleted before the queue is drained, so the defaults must reach the sound without relying on
    // a message handled by a living editor.
    delete asked.createEditor();

    const auto expected = defaultRender();
    // Guards the comparisons below, which two silent tracks would also pass.
    EXPECT_GT(expected.getMagnitude(0, 0, expected.getNumSamples()), 0.01f);
    EXPECT_TRUE(sameAudio(playNoise(asked), expected));
    EXPECT_TRUE(sameAudio(playNoise(shown), expected));
}

TEST(Editor, OpeningAndClosingThePanelMidStreamChangesNothingThatIsHeard)
{
    // A capture, whose memories reach far back, and the channel's built-in model.
    const auto capture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam");
    for (const bool withCapture : {false, true})
    {
        // Fresh processors for each pass, so the built-in case leaves no filter or model state
        // behind for the capture case.
        RoziVudIrAudioProcessor never, opened;
        if (withCapture)
        {
            ASSERT_TRUE(never.loadToneFile(capture).wasOk());
            ASSERT_TRUE(opened.loadToneFile(capture).wasOk());
        }
        const auto expected = stream(never, 24, [](int) {});
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        // The panel opens before block 5, closes before block 11 and opens again before block 17,
        // that is at samples 640, 1408 and 2176 of 3072. It then stays open to the end of the
        // stream.
        const auto heard = stream(opened, 24,
                                  [&](int block)
                                  {
                                      if (block == 5 || block == 17)
                                          editor.reset(opened.createEditor());
                                      else if (block == 11)
                                          editor.reset();
                                      // Drained before each block, so anything that opening or
                                      // closing the panel posts takes effect while the stream is
                                      // still running and would show up in the samples.
                                      runMessageLoop();
                                  });
        EXPECT_TRUE(sameAudio(heard, expected)) << (withCapture ? "capture" : "built-in model");
    }
}

TEST(Editor, ShowsTheAmplifiersSettingsAndHandsItNothingWhenItOpens)
{
    RoziVudIrAudioProcessor processor;
    // Two settings are moved off their defaults, from 10 to 15 and from -12 to -24, before the
    // editor exists. An editor that pushed its controls' initial values into the processor would
    // overwrite them and fail the comparison below.
    auto settings = processor.panelSettings();
    settings.leadGainDb = 15.0f;
    settings.masterDb = -24.0f;
    processor.applyPanel(settings);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    runMessageLoop();
    EXPECT_EQ(editor->getWidth(), 1085);
    EXPECT_EQ(editor->getHeight(), 660);
    EXPECT_EQ(processor.panelSettings(), settings);
    EXPECT_EQ(dynamic_cast<juce::Label*>(editor->getChildComponent(2))->getText(), "");
    for (int k = 0; k < 10; ++k)
    {
        auto* knob = dynamic_cast<juce::Slider*>(editor->getChildComponent(5 + k));
        ASSERT_NE(knob, nullptr);
        // The table entry holds a pointer to a member of the settings, so this reads the field
        // that belongs to knob k.
        EXPECT_EQ(knob->getValue(), settings.*panelKnobs[static_cast<size_t>(k)].field) << "knob " << k;
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    }
}

TEST(Editor, ShowsTheSwitchesAndLampAtTheirPicturesSizes)
{
    OpenPanel open;
    EXPECT_EQ(open.powerSwitch().getBounds(), juce::Rectangle<int>(9, 495, 100, 100));
    EXPECT_EQ(open.channelSwitch().getBounds(), juce::Rectangle<int>(959, 495, 100, 100));
    EXPECT_EQ(open.powerLed().getBounds(), juce::Rectangle<int>(975, 160, 50, 50));
    EXPECT_EQ(open.loadButton().getButtonText(), "Load Tone");
    EXPECT_EQ(open.loadButton().getBounds(), juce::Rectangle<int>(50, 10, 125, 25));
    EXPECT_EQ(open.toneName().getBounds(), juce::Rectangle<int>(50, 37, 985, 22));
    EXPECT_EQ(open.loadCabinetButton().getButtonText(), "Load Cab");
    EXPECT_EQ(open.loadCabinetButton().getBounds(), juce::Rectangle<int>(50, 66, 125, 25));
    EXPECT_EQ(open.cabinetSwitch().getBounds(), juce::Rectangle<int>(195, 63, 30, 30));
    EXPECT_EQ(open.normaliseSwitch().getBounds(), juce::Rectangle<int>(275, 63, 30, 30));
    EXPECT_EQ(open.cabinetName().getBounds(), juce::Rectangle<int>(50, 94, 985, 22));
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(open.knob(static_cast<Knob>(k)).getBounds(), juce::Rectangle<int>(knobX[k], 495, 75, 105));
}

TEST(Editor, PowerSwitchTurnsTheAmpOffAndOnWithItsPictures)
{
    OpenPanel open;
    EXPECT_EQ(open.powerSwitch().getNormalImage(), switchUp());
    EXPECT_EQ(open.powerLed().getNormalImage(), lampOn());
    EXPECT_EQ(headDifference(open.snapshot(), cleanBackground()), 0);

    open.click(open.powerSwitch());
    EXPECT_EQ(open.settings().ampState, 0);
    EXPECT_EQ(open.powerSwitch().getNormalImage(), switchDown());
    EXPECT_EQ(open.powerLed().getNormalImage(), lampOff());
    // Turning the power off leaves the channel switch as it was; the head shows the off picture
    // instead of the channel's.
    EXPECT_EQ(open.channelSwitch().getNormalImage(), switchUp());
    EXPECT_EQ(headDifference(open.snapshot(), offBackground()), 0);
    EXPECT_EQ(open.level(), 10.0f) << "no model is loaded by the power switch";

    open.click(open.powerSwitch());
    EXPECT_EQ(open.settings().ampState, 1);
    EXPECT_EQ(open.powerSwitch().getNormalImage(), switchUp());
    EXPECT_EQ(headDifference(open.snapshot(), cleanBackground()), 0);
}

TEST(Editor, ChannelSwitchLoadsTheOtherChannelsModelInPlaceOfAChosenFile)
{
    OpenPanel open;
    const auto file = testmodels::writeTemporaryFile("mine.json", testmodels::identity());
    open.panel().toneFileChosen(file);
    ASSERT_TRUE(open.processor.getModelPlayer().playing().fromFile);

    // Channel 1 is clean and 0 is lead. A file is loaded first so that the click has something to
    // displace: fromFile must go from true to false, and the second click must bring back the
    // clean model's level of 10.
    open.click(open.channelSwitch());
    EXPECT_EQ(open.settings().ampChannel, 0);
    EXPECT_EQ(open.level(), 0.0f) << "the lead model carries level adjust 0";
    EXPECT_FALSE(open.processor.getModelPlayer().playing().fromFile);
    EXPECT_EQ(open.toneName().getText(), "");
    EXPECT_EQ(open.channelSwitch().getNormalImage(), switchDown());
    EXPECT_EQ(headDifference(open.snapshot(), leadBackground()), 0);

    open.click(open.channelSwitch());
    EXPECT_EQ(open.settings().ampChannel, 1);
    EXPECT_EQ(open.level(), 10.0f) << "back to the clean model, not the file";
}

TEST(Editor, EachKnobSetsItsOwnSettingAndNoOther)
{
    OpenPanel open;
    for (int k = 0; k < 10; ++k)
    {
        const auto before = open.settings();
        const auto& knob = panelKnobs[static_cast<size_t>(k)];
        // A quarter of the way up the knob's range: for -8 to 8 that is -4. The settings are read
        // afresh before each turn, so earlier turns stay in place, and comparing the whole
        // structure catches a knob that also moves another field.
        const double value = knob.minimum + 0.25 * (knob.maximum - knob.minimum);
        open.turn(static_cast<Knob>(k), value);
        auto expected = before;
        expected.*knob.field = static_cast<float>(value);
        EXPECT_EQ(open.settings(), expected) << knob.name;
    }
}

TEST(Editor, DoubleClickReturnsEachKnobToItsRestingValue)
{
    OpenPanel open;
    // In the order of Knob: the two gains rest at 10, the master at -12 and the others at 0.
    const double resting[] = {0, 0, 0, 0, 10, 0, 0, 0, 10, -12};
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    for (int k = 0; k < 10; ++k)
    {
        auto& knob = open.knob(static_cast<Knob>(k));
        // Moved to the bottom first, so the double click has a change to make.
        knob.setValue(knob.getMinimum(), juce::sendNotificationSync);
        // Built by hand, with a click count of 2 and no drag, and passed directly to the slider's
        // handler.
        const juce::MouseEvent doubleClick(mouse, {30, 50}, {}, 0, 0, 0, 0, 0, &knob, &knob,
                                           juce::Time::getCurrentTime(), {30, 50},
                                           juce::Time::getCurrentTime(), 2, false);
        knob.mouseDoubleClick(doubleClick);
        EXPECT_EQ(knob.getValue(), resting[k]) << "knob " << k;
    }
    // The return is notified like any turn: the settings are the defaults again.
    EXPECT_EQ(open.settings(), PanelSettings());
}

TEST(Editor, AChosenFileIsLoadedNamedAndShownByTheNextPanelWithoutBeingReadAgain)
{
    OpenPanel open;
    const auto file = testmodels::writeTemporaryFile("my tone.json", testmodels::identity("2"));
    open.panel().toneFileChosen(file);
    EXPECT_EQ(open.toneName().getText(), "my tone.json");
    EXPECT_EQ(open.processor.getModelPlayer().playing().file, file);
    EXPECT_EQ(open.processor.lastToneFolder(), file.getParentDirectory());
    EXPECT_EQ(open.level(), 2.0f);
    EXPECT_EQ(open.settings().ampChannel, 1);

    // A new panel shows what plays; the file, changed since, is not read.
    file.replaceWithText(testmodels::identity("3"));
    // The file now holds 3, so a level of 3 here would mean that the new panel had loaded it
    // again; 2 shows that the processor kept its model.
    open.open();
    EXPECT_EQ(open.level(), 2.0f);
    EXPECT_EQ(open.toneName().getText(), "my tone.json");
}

TEST(Editor, AChosenCaptureIsNamedAndGivesWayToTheChannelsModel)
{
    OpenPanel open;
    const auto fixtures = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam");
    const auto file = testmodels::temporaryFolder().getChildFile("my amp.nam");
    ASSERT_TRUE(fixtures.getChildFile("gated.nam").copyFileTo(file));
    open.panel().toneFileChosen(file);
    EXPECT_EQ(open.toneName().getText(), "my amp.nam");
    EXPECT_TRUE(open.processor.getModelPlayer().playsCapture());
    // This is the model's rate, not the host's: 48000 for this capture, and 44100 once the
    // built-in lead model takes over.
    EXPECT_EQ(open.processor.getModelPlayer().sampleRate(), 48000.0);

    open.click(open.channelSwitch());
    EXPECT_FALSE(open.processor.getModelPlayer().playsCapture());
    EXPECT_EQ(open.level(), 0.0f) << "the lead model carries level adjust 0";
    EXPECT_EQ(open.processor.getModelPlayer().sampleRate(), 44100.0);
    EXPECT_EQ(open.toneName().getText(), "");
}

TEST(Editor, ARefusedChoiceSaysWhyAndWhatPlaysAndACancelledOneChangesNothing)
{
    OpenPanel open;
    const auto good = testmodels::writeTemporaryFile("good.json", testmodels::identity("2"));
    open.panel().toneFileChosen(good);

    const auto bad = testmodels::writeTemporaryFile("notes.json", "these are not weights");
    open.panel().toneFileChosen(bad);
    // The start and the end of the line are checked separately, which leaves the wording of the
    // detailed reason between them free.
    EXPECT_TRUE(open.toneName().getText().startsWith("Not loaded: notes.json: is not JSON"))
        << open.toneName().getText();
    EXPECT_TRUE(open.toneName().getText().endsWith("; playing good.json")) << open.toneName().getText();
    EXPECT_EQ(open.processor.getModelPlayer().playing().file, good);
    EXPECT_EQ(open.level(), 2.0f);

    const auto line = open.toneName().getText();
    // An empty File is what JUCE's chooser returns when it is cancelled. Even the earlier refusal
    // must stay on the line.
    open.panel().toneFileChosen(juce::File());
    EXPECT_EQ(open.toneName().getText(), line);
    EXPECT_EQ(open.level(), 2.0f);

    // After a channel switch the built-in model is named when a file is refused.
    open.click(open.channelSwitch());
    open.panel().toneFileChosen(bad);
    EXPECT_TRUE(open.toneName().getText().endsWith("; playing the built-in lead model"))
        << open.toneName().getText();
}

TEST(Editor, ARefusalTooLongForTheLineShowsWhatFitsThereAndTheWholeReasonAsTheLinesTooltip)
{
    OpenPanel open;
    // Forty dilations that run from 1 to 512 four times over: layer 9 gives 512, layer 10 starts
    // again at 1, and layer 13 gives 8.
    juce::String dilations;
    for (int layer = 0; layer < 40; ++layer)
        dilations << (layer == 0 ? "" : ",") << (1 << (layer % 10));
    const auto file =
        testmodels::writeTemporaryFile("a model that asks for far too much work to play in real time.json",
                                       R"({"input_channels": 1, "output_channels": 1, "residual_channels": 64,
            "filter_width": 3, "activation": "gated", "variables": [], "dilations": [)" +
                                           dilations + "]}");
    // A second processor supplies the reason, so the expected text follows the loader's own
    // wording and the panel under test is not touched.
    RoziVudIrAudioProcessor elsewhere;
    const auto whole = "Not loaded: " + file.getFileName() + ": " +
                       elsewhere.loadToneFile(file).getErrorMessage() + "; playing the built-in clean model";

    open.panel().toneFileChosen(file);
    auto& line = open.toneName();
    const auto font = line.getLookAndFeel().getLabelFont(line);
    // The label's text can use its width less the left and right borders; the widths are measured
    // with the font that the label's look and feel draws with.
    const auto room = static_cast<float>(line.getWidth() - line.getBorderSize().getLeftAndRight());
    ASSERT_GT(font.getStringWidthFloat(whole), room) << "a reason that does not fit: " << whole;
    EXPECT_LE(font.getStringWidthFloat(line.getText()), room) << line.getText();
    EXPECT_TRUE(line.getText().endsWith("...")) << line.getText();
    // Without its three dots, the shown text must be an unaltered beginning of the whole message.
    EXPECT_TRUE(whole.startsWith(line.getText().dropLastCharacters(3))) << line.getText();
    EXPECT_GT(font.getStringWidthFloat(line.getText()), 0.9f * room) << "as much as fits, not a stub";
    EXPECT_EQ(line.getTooltip(), whole);

    // The panel shows tooltips of its own, above every control.
    auto* tips = dynamic_cast<juce::TooltipWindow*>(
        open.editor->getChildComponent(open.editor->getNumChildComponents() - 1));
    EXPECT_NE(tips, nullptr);

    // A short reason is shown whole, with the same tip; a loaded tone's name has none.
    open.panel().toneFileChosen(testmodels::temporaryFolder().getChildFile("gone.json"));
    EXPECT_TRUE(line.getText().startsWith("Not loaded: gone.json: cannot be read")) << line.getText();
    EXPECT_EQ(line.getText(), line.getTooltip());
    open.panel().toneFileChosen(testmodels::writeTemporaryFile("good.json", testmodels::identity()));
    EXPECT_EQ(line.getText(), "good.json");
    EXPECT_EQ(line.getTooltip(), "");
}

namespace
{
// Searches depth first and returns the first match in child order, testing a child before its own
// descendants. The root itself is not tested, and null means that nothing below it has the type.
// The pointer does not own the component.
template <typename Type>
Type* descendant(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<Type*>(child))
            return found;
        if (auto* deeper = descendant<Type>(*child))
            return deeper;
    }
    return nullptr;
}
} // namespace

TEST(Editor, TheChooserOpensInTheLastFilesFolderAndAFullPathTypedInItsBoxLoadsWithOneReturn)
{
    ignoreXErrorsAsHostsDo();
    OpenPanel open;
    const auto folder = testmodels::temporaryFolder().getChildFile("tones");
    folder.createDirectory();
    const auto first = folder.getChildFile("first.json"), typed = folder.getChildFile("typed in.json");
    first.replaceWithText(testmodels::identity("2"));
    typed.replaceWithText(testmodels::identity("3"));
    // Loading this file sets the folder in which the chooser must open, and the level of 2 that
    // the typed file's 3 must replace.
    open.panel().toneFileChosen(first);

    open.click(open.loadButton());
    // Index 0 is the frontmost modal component, here the dialog that the click has just opened.
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(
        juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Select a tone: .json or .nam");
    auto* browser = descendant<juce::FileBrowserComponent>(*dialog);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getRoot(), folder);

    auto* box = descendant<juce::TextEditor>(*browser);
    ASSERT_NE(box, nullptr);
    box->setText(typed.getFullPathName());
    // Calls the box's Return callback directly, as one press of the key would. The queue is then
    // drained so that the dialog can close and its result arrive before the checks.
    box->onReturnKey();
    runMessageLoop();
    EXPECT_EQ(open.toneName().getText(), "typed in.json");
    EXPECT_EQ(open.level(), 3.0f);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST(Editor, TheCabinetsGroupLoadsAFileAndSwitchesTheCabinetAndNormaliseWithTheirPictures)
{
    ignoreXErrorsAsHostsDo();
    OpenPanel open;
    const auto smallUp = resource(BinaryData::toggle_small_up_png, BinaryData::toggle_small_up_pngSize);
    const auto smallDown = resource(BinaryData::toggle_small_down_png, BinaryData::toggle_small_down_pngSize);
    EXPECT_EQ(open.cabinetSwitch().getNormalImage(), smallUp);
    EXPECT_EQ(open.normaliseSwitch().getNormalImage(), smallDown);
    EXPECT_EQ(open.cabinetName().getText(), "");

    const auto cabinet = testmodels::temporaryFolder().getChildFile("4x12.wav");
    {
        // The scope destroys the writer, which owns the stream, before the panel reads the file;
        // that completes and closes it. The result is a mono 24-bit file at 48 kHz with just two
        // samples.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(cabinet), 48000.0, 1, 24, {}, 0));
        const float taps[] = {1.0f, 0.3f};
        const float* channels[] = {taps};
        ASSERT_TRUE(writer->writeFromFloatArrays(channels, 1, 2));
    }
    open.click(open.loadCabinetButton());
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(
        juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Select a cabinet: .wav, .aif, .aiff or .flac");
    // Closes the dialog with the result for a cancel. The file is then handed to the panel's
    // handler directly, so this test does not depend on the chooser's text box.
    dialog->exitModalState(0);
    runMessageLoop();

    open.panel().cabinetFileChosen(cabinet);
    EXPECT_EQ(open.cabinetName().getText(), "4x12.wav");
    EXPECT_EQ(open.processor.lastCabinetFolder(), cabinet.getParentDirectory());
    // A refused file must leave the earlier cabinet playing, and the line names that one after the
    // reason.
    open.panel().cabinetFileChosen(testmodels::writeTemporaryFile("notes.wav", "not a sound"));
    EXPECT_TRUE(open.cabinetName().getText().startsWith("Not loaded: ")) << open.cabinetName().getText();
    EXPECT_TRUE(open.cabinetName().getText().endsWith("; playing 4x12.wav")) << open.cabinetName().getText();

    open.click(open.cabinetSwitch());
    EXPECT_EQ(open.settings().cabinetOn, 0);
    EXPECT_EQ(open.cabinetSwitch().getNormalImage(), smallDown);
    open.click(open.normaliseSwitch());
    EXPECT_EQ(open.settings().normalise, 1);
    EXPECT_EQ(open.normaliseSwitch().getNormalImage(), smallUp);
}

TEST(Editor, FollowsAProjectTheHostRestoresWhileThePanelIsOpen)
{
    OpenPanel open;
    RoziVudIrAudioProcessor saved;
    auto settings = saved.panelSettings();
    settings.masterDb = -3.0f;
    settings.ampState = 0;
    saved.applyPanel(settings);
    // The switch takes the saved project from the clean to the lead channel, so it differs from
    // the open panel in master, power and channel.
    saved.switchChannel();
    juce::MemoryBlock state;
    saved.getStateInformation(state);

    open.processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The checks come after the queue is drained, so the panel may follow the restored state
    // through a message instead of inside the host's call.
    runMessageLoop();
    EXPECT_EQ(open.knob(master).getValue(), -3.0);
    EXPECT_EQ(open.powerSwitch().getNormalImage(), switchDown());
    EXPECT_EQ(open.channelSwitch().getNormalImage(), switchDown());
}

TEST(Editor, EachKnobShowsTheFilmstripFrameOfItsValue)
{
    OpenPanel open;
    // Values chosen so the frames differ: 0.5 of the travel shows frame 15, the ends 0 and 29, and
    // the smallest step above the minimum already frame 1.
    open.turn(presence, -10.0);
    open.turn(cleanBass, 8.0);
    open.turn(cleanMiddle, -8.0 + 16.0 * 0.01);
    open.turn(cleanTreble, -8.0 + 16.0 * 0.96);
    open.turn(leadGain, 20.0);
    // The numbers agree with the travel times 29, rounded up: 0.01 gives 0.29 and frame 1, 0.96
    // gives 27.84 and frame 28, and one half gives 14.5 and frame 15. Knobs left alone rest at
    // mid-travel and show 15.
    const int expected[] = {0, 29, 1, 28, 15, 15, 15, 15, 29, 15};
    const auto snapshot = open.snapshot();
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(shownFrame(snapshot, cleanBackground(), knobX[k]), expected[k]) << "knob " << k;
}
