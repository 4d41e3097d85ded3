// The questions and notices a command needs from its user. The window
// answers them with message boxes and file dialogs, the command line with
// its options, and the tests with scripted answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zandrel {

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // OK and Cancel, question icon, Cancel preselected; true for OK.
    virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
    // An information box with an OK button.
    virtual void ShowInfo(const std::string& text, const std::string& caption) = 0;
    // An error box with an OK button; the text is shown as given.
    virtual void ShowError(const std::string& text, const std::string& caption) = 0;

    // File dialogs: filter in "description|pattern|..." form, the proposed
    // name is the field's current text. No answer when the user cancels.
    virtual std::optional<std::string> OpenFileName(const std::string& filter, const std::string& proposed) = 0;
    virtual std::optional<std::string> SaveFileName(const std::string& filter, const std::string& proposed) = 0;

    // Several files at once; the default asks for one. Empty when the user
    // cancels.
    virtual std::vector<std::string> OpenFileNames(const std::string& filter, const std::string& proposed)
    {
        std::optional<std::string> one = OpenFileName(filter, proposed);
        return one ? std::vector<std::string> {*one} : std::vector<std::string> {};
    }
    // A folder; no answer when the user cancels or cannot be asked.
    virtual std::optional<std::string> ChooseFolder(const std::string& /*proposed*/) { return std::nullopt; }

    // A colour as "#RRGGBB", current proposed; no answer when the user
    // cancels or cannot be asked.
    virtual std::optional<std::string> ChooseColour(const std::string& /*current*/) { return std::nullopt; }

    // A password typed by the user, shown as dots; no answer when the user
    // cancels. Without a way to ask there is none.
    virtual std::optional<std::string> AskPassword(const std::string& /*text*/, const std::string& /*caption*/)
    {
        return std::nullopt;
    }
};

// Shows an error in the application's error box: title caption, the
// text with its "." rule.
void ShowErrorBox(TDialogs& dialogs, const std::string& message);

}  // namespace zandrel
