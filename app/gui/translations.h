// The window's language. Its Chinese texts are the source texts; every
// other session language gets the English catalogue built from
// zandrel_en.ts, and Qt's own dialogs follow the same choice. The messages
// of the layers below come from the catalogue the command line uses
// (app/core/catalogue.h), in the same language.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/core/catalogue.h"

class QTranslator;

namespace zandrel {

// Installs the translators for the tag into the running application and
// removes them again when destroyed. For Chinese: Qt's own Chinese texts
// (buttons of message boxes, file dialogs); for any other tag: the
// window's English catalogue, Qt itself being English already.
class TTranslations {
public:
    explicit TTranslations(const std::string& tag);
    ~TTranslations();
    TTranslations(const TTranslations&) = delete;
    TTranslations& operator=(const TTranslations&) = delete;

    bool Chinese() const { return chinese_; }
    TLanguage Language() const { return chinese_ ? TLanguage::Chinese : TLanguage::English; }
    // The help page in the same language, a file name in the data folder.
    std::string HelpPage() const { return chinese_ ? "zandrel.html" : "zandrel_en.html"; }
    // The number of catalogues loaded (for the tests and diagnostics).
    int Loaded() const { return static_cast<int>(translators_.size()); }

private:
    bool chinese_;
    TLanguage previous_;  // the messages' language before these
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

// A message made below the window (request checks, progress, the Word
// guard, the conversions' errors): its text in the language of the
// translations installed last, as written while there are none. Messages
// built from a pattern (a file name put in) and error texts ending in the
// error box's "." are found by their pattern; an unknown text is shown as
// it is.
QString TrMessage(const std::string& text);

// The Chinese source texts of the window's messages, for the tests.
std::vector<std::string> MessageSources();

}  // namespace zandrel
