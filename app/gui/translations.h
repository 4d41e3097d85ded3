// The window's language. Its Chinese texts are the source texts; every
// other session language gets the English catalogue built from
// zandrel_en.ts, and Qt's own dialogs follow the same choice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

class QTranslator;

namespace zandrel {

// The language a session asks for, as gettext reads it: LC_ALL, then
// LC_MESSAGES, then LANG name the locale; when that is neither unset nor
// "C"/"POSIX", the first entry of LANGUAGE (a colon list) comes before it.
// Returns the chosen tag ("zh_CN.UTF-8", "en", ...) or "" for none.
std::string SessionLanguageTag();
std::string LanguageTagOf(const char* language, const char* lcAll, const char* lcMessages, const char* lang);

// Chinese for a tag beginning with "zh"; English otherwise.
bool IsChineseTag(const std::string& tag);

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
    // The help page in the same language, a file name in the data folder.
    std::string HelpPage() const { return chinese_ ? "zandrel.html" : "zandrel_en.html"; }
    // The number of catalogues loaded (for the tests and diagnostics).
    int Loaded() const { return static_cast<int>(translators_.size()); }

private:
    bool chinese_;
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

// A message made below the window (request checks, progress, the Word
// guard): its text in the window's language. Messages built from a
// pattern with "%s" (a file name put in) and error texts ending in the
// error box's "." are found by their pattern; an unknown text is shown
// as it is.
QString TrMessage(const std::string& text);

// The source texts of those messages, for the tests.
std::vector<std::string> MessageSources();

}  // namespace zandrel
