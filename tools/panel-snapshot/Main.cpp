// korvalin-panel-snapshot: draws the plug-in's editor, as a host would show it, into a PNG file
// (the README's picture). Needs a display, as any JUCE window does; xvfb-run serves.
//
// usage: korvalin-panel-snapshot <output.png> [--lead] [--off]
#include "editor/RoziVudIrAudioProcessorEditor.h"
#include "processor/RoziVudIrAudioProcessor.h"

#include <iostream>

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments(argv + 1, argc - 1);
    if (arguments.isEmpty() || arguments[0].startsWith("--"))
    {
        std::cerr << "usage: korvalin-panel-snapshot <output.png> [--lead] [--off]" << std::endl;
        return 2;
    }

    RoziVudIrAudioProcessor processor;
    auto settings = processor.panelSettings();
    settings.ampState = arguments.contains("--off") ? 0 : 1;
    if (arguments.contains("--lead"))
        processor.switchChannel();
    settings.ampChannel = processor.panelSettings().ampChannel;
    processor.applyPanel(settings);
    const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    const auto picture = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(arguments[0]);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(picture, out))
    {
        std::cerr << "korvalin-panel-snapshot: cannot write " << file.getFullPathName() << std::endl;
        return 1;
    }
    return 0;
}
