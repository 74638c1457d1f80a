#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The panel's file chooser: the framework's own dialog, not a modal loop, in which a full path typed into
    the file name box is chosen with one Return (the framework's box would only move to its folder).
    Message thread only. */
class PanelFileChooser
{
  public:
    /** Message thread: a chooser of the files that match `patterns` ("*.json;*.nam"), opening in
        `folder`; `chosen` hears the file chosen, once, unless the chooser is cancelled or destroyed first.
     */
    PanelFileChooser(const juce::String& title, const juce::String& patterns, const juce::File& folder,
                     std::function<void(const juce::File&)> chosen);
    ~PanelFileChooser();

    /** Message thread: shows the dialog and returns at once. */
    void launch();

  private:
    void nameTyped();

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox dialog;
    std::function<void(const juce::File&)> onChosen;
    juce::TextEditor* nameBox = nullptr;
    std::function<void()> moveToTypedFolder;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE(PanelFileChooser)
};
