// The window's answers to a command's questions: message boxes and the
// platform's file dialogs.
#pragma once

#include <QString>
#include <QWidget>

#include "app/core/dialogs.h"

namespace zandrel {

// "a|b|c|d" (description, pattern pairs) to Qt's "a (b);;c (d)".
QString QtFilter(const std::string& filter);

class TQtDialogs : public TDialogs {
public:
    void SetOwner(QWidget* owner) { owner_ = owner; }

    bool AskOkCancel(const std::string& text, const std::string& caption) override;
    void ShowInfo(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text, const std::string& caption) override;
    std::optional<std::string> OpenFileName(const std::string& filter, const std::string& proposed) override;
    std::optional<std::string> SaveFileName(const std::string& filter, const std::string& proposed) override;
    std::vector<std::string> OpenFileNames(const std::string& filter, const std::string& proposed) override;
    std::optional<std::string> ChooseFolder(const std::string& proposed) override;
    std::optional<std::string> ChooseColour(const std::string& current) override;
    std::optional<std::string> AskPassword(const std::string& text, const std::string& caption) override;

private:
    // The dialog the question comes from when one is open (the marks
    // dialog), so that the box shows over it; the owner otherwise.
    QWidget* Parent() const;

    QWidget* owner_ = nullptr;
};

}  // namespace zandrel
