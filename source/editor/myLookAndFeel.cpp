/*
 * Picks a filmstrip frame from the value's linear share of the slider's range, not from the
 * position JUCE passes in, and draws it scaled into a square fitted to the knob's area.
 */
#include "myLookAndFeel.h"

#include <cmath>

myLookAndFeel::myLookAndFeel() = default;

myLookAndFeel::~myLookAndFeel() = default;

int myLookAndFeel::frameIndex(double proportion, int numFrames)
{
    // Rounding up keeps frame 0 for the exact minimum: of 64 frames, 0.001 gives 0.063, so frame
    // 1.
    return static_cast<int>(std::ceil(proportion * (numFrames - 1.0)));
}

juce::Rectangle<int> myLookAndFeel::destinationFor(int x, int y, int width, int height)
{
    const float radius = juce::jmin(static_cast<float>(height) * 0.5f, static_cast<float>(width) * 0.5f);
    const float centreX = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const float centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const float left = centreX - radius - 1.0f;
    const float top = centreY - radius;
    // Truncated before doubling: a 75 x 105 area at 0, 0 has radius 37.5, so side 74, left -1 and
    // top 15.
    const int side = 2 * static_cast<int>(radius);
    return {static_cast<int>(left), static_cast<int>(top), side, side};
}

void myLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float, float,
                                     float, juce::Slider& slider)
{
    const int frameSide = filmstrip.getWidth();
    // Also keeps a zero width out of the division below.
    if (!filmstrip.isValid() || frameSide <= 0)
        return;

    const double proportion =
        (slider.getValue() - slider.getMinimum()) / (slider.getMaximum() - slider.getMinimum());
    const int frame = frameIndex(proportion, filmstrip.getHeight() / frameSide);
    const auto destination = destinationFor(x, y, width, height);
    g.drawImage(filmstrip, destination.getX(), destination.getY(), destination.getWidth(),
                destination.getHeight(), 0, frame * frameSide, frameSide, frameSide);
}
