#include "PanelFileChooser.h"

PanelFileChooser::PanelFileChooser(const juce::String& title, const juce::String& patterns,
                                   const juce::File& folder, std::function<void(const juce::File&)> chosen)
    : filter(patterns, "*", title),
      browser(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
              folder.isDirectory() ? folder : juce::File(), &filter, nullptr),
      dialog(title, {}, browser, false, browser.findColour(juce::AlertWindow::backgroundColourId)),
      onChosen(std::move(chosen))
{
    // The name box is the browser's one text editor; its Return goes to the folder of a typed path and
    // stops there, so a typed path to a file is taken here instead.
    for (auto* child : browser.getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*>(child))
        {
            nameBox = box;
            moveToTypedFolder = box->onReturnKey;
            box->onReturnKey = [this] { nameTyped(); };
        }
    jassert(nameBox != nullptr);
}

PanelFileChooser::~PanelFileChooser()
{
    *alive = false;
    dialog.exitModalState(0);
}

void PanelFileChooser::nameTyped()
{
    const auto typed = nameBox->getText().trim().unquoted();
    if (juce::File::isAbsolutePath(typed) && juce::File(typed).existsAsFile())
    {
        // As if the file had been double-clicked in its folder, which the dialog takes as chosen.
        const juce::File file(typed);
        browser.setRoot(file.getParentDirectory());
        browser.setFileName(file.getFileName());
        browser.fileDoubleClicked(file);
        return;
    }
    moveToTypedFolder();
}

void PanelFileChooser::launch()
{
    dialog.centreWithDefaultSize(nullptr);
    dialog.enterModalState(true,
                           juce::ModalCallbackFunction::create(
                               [this, token = std::weak_ptr<bool>(alive)](int result)
                               {
                                   if (token.expired() || result == 0 || browser.getNumSelectedFiles() == 0)
                                       return;
                                   onChosen(browser.getSelectedFile(0));
                               }),
                           false);
}
