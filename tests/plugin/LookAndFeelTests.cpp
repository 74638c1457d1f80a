/*
 * Pins down how a rotary knob is drawn from a filmstrip: which frame a slider position selects,
 * which square it is drawn into, and when nothing may be painted. The first two are static
 * calculations checked by tables; the last draws into a transparent canvas and inspects its
 * pixels.
 */
#include "editor/myLookAndFeel.h"

#include <gtest/gtest.h>

TEST(KnobLook, ChoosesTheFrameByRoundingUp)
{
    const struct
    {
        // The values fit the proportion times 29, rounded up: 0.5 gives 14.5 and so frame 15, and
        // even 1e-9 already leaves frame 0.
        double proportion;
        int frame;
    } cases[] = {{0.0, 0}, {1.0, 29}, {0.5, 15}, {0.01, 1}, {0.96, 28}, {1e-9, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(myLookAndFeel::frameIndex(c.proportion, 30), c.frame) << c.proportion;
}

TEST(KnobLook, DrawsIntoTheCentredSquareShiftedOnePixelLeft)
{
    const struct
    {
        int x, y, width, height;
        // For 75 x 105 the side is 74, an even number; the spare height of 31 puts the top at 15,
        // and x moves from 0 to -1.
        juce::Rectangle<int> destination;
    } cases[] = {
        {0, 0, 75, 105, {-1, 15, 74, 74}},
        {10, 20, 80, 80, {9, 20, 80, 80}},
        {0, 0, 101, 50, {24, 0, 50, 50}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(myLookAndFeel::destinationFor(c.x, c.y, c.width, c.height), c.destination)
            << c.x << ", " << c.y << ", " << c.width << ", " << c.height;
}

TEST(KnobLook, DrawsNothingWithoutAFilmstripOrOutsideTheClip)
{
    myLookAndFeel look;
    juce::Slider knob;
    knob.setRange(0, 1);
    juce::Image canvas(juce::Image::ARGB, 80, 110, true);
    {
        juce::Graphics g(canvas);
        look.drawRotarySlider(g, 0, 0, 75, 105, 0.5f, 0.0f, 1.0f, knob);
    }
    look.filmstrip = juce::Image(juce::Image::ARGB, 100, 3000, false);
    look.filmstrip.clear(look.filmstrip.getBounds(), juce::Colours::red);
    {
        juce::Graphics g(canvas);
        g.reduceClipRegion(0, 100, 80, 10); // below the knob's square
        look.drawRotarySlider(g, 0, 0, 75, 105, 0.5f, 0.0f, 1.0f, knob);
    }
    {
        const juce::Image::BitmapData pixels(canvas, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < canvas.getHeight(); ++y)
            for (int x = 0; x < canvas.getWidth(); ++x)
                ASSERT_EQ(pixels.getPixelColour(x, y).getAlpha(), 0) << x << ", " << y;
    }
    {
        juce::Graphics g(canvas);
        look.drawRotarySlider(g, 0, 0, 75, 105, 0.5f, 0.0f, 1.0f, knob);
    }
    // This pixel lies at the middle of the 74-pixel square, so the same call does paint once the
    // clip allows it.
    EXPECT_EQ(canvas.getPixelAt(37, 52), juce::Colours::red);
}
