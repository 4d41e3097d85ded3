// The program's messages in the session's language. Each is written in the
// sources in one language: the window's older texts in Chinese, the
// conversions' and the command line's in English. The catalogue gives the
// other language: app/gui/zandrel_en.ts (Chinese to English) and
// app/gui/zandrel_zh.ts (English to Chinese), made into a table at build
// time, so that the window and the command line, even the program built
// without Qt, print the same texts.
//
// A source text may hold two kinds of holes, filled in order: "%s" is a
// name or a detail, kept as it is; "%m" is a part that is a message of its
// own ("document", "opening the %m"), translated in turn.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace zandrel {

// The language a session asks for, as gettext reads it: LC_ALL, then
// LC_MESSAGES, then LANG name the locale; when that is neither unset nor
// "C"/"POSIX", the first entry of LANGUAGE (a colon list) comes before it.
// Returns the chosen tag ("zh_CN.UTF-8", "en", ...) or "" for none.
std::string SessionLanguageTag();
std::string LanguageTagOf(const char* language, const char* lcAll, const char* lcMessages, const char* lang);

// Chinese for a tag beginning with "zh"; English otherwise.
bool IsChineseTag(const std::string& tag);

enum class TLanguage {
    Source,   // every text as written
    English,  // the Chinese ones translated
    Chinese,  // the English ones translated
};

// English or Chinese, as the session asks.
TLanguage SessionLanguage();

struct TCatalogueEntry {
    const char* source;
    const char* translation;
};

// The entries that translate into the language (none for Source).
std::span<const TCatalogueEntry> CatalogueEntries(TLanguage language);

// The entry a text was made from: its literal parts are the text's, its
// holes hold the rest. When several fit, the one with the most literal
// text. Null when none does.
const TCatalogueEntry* FindMessage(std::string_view text, TLanguage language);

// The text in the language. A closing "." (the error box's) stays outside
// the catalogue; a text no entry fits is returned as it is.
std::string TranslateMessage(std::string_view text, TLanguage language);

// The same in the session's language.
std::string Translated(std::string_view text);

// Prints a message of the program on out in the session's language, each
// of its lines after "zandrel: ".
void Say(std::ostream& out, std::string_view text);

}  // namespace zandrel
