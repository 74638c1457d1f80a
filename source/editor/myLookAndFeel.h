#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws rotary knobs from a filmstrip: one picture holding every position of the knob as square frames
    stacked from top (minimum) to bottom (maximum). Message thread only, during painting.
*/
class myLookAndFeel : public juce::LookAndFeel_V4
{
  public:
    myLookAndFeel();
    ~myLookAndFeel() override;

    /** Message thread: draws the frame for the slider's value, scaled into the knob's area. */
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** The frame shown for a position p in [0, 1]: p times the last index, rounded up. */
    static int frameIndex(double proportion, int numFrames);

    /** Where a frame is drawn for a knob area: the largest centred square, one pixel to the left,
        its side twice the truncated radius. */
    static juce::Rectangle<int> destinationFor(int x, int y, int width, int height);

    juce::Image filmstrip;
};
