/*
 * Translates program messages into the session's language by matching them against catalogue
 * entries whose source texts carry "%s" and "%m" holes. Parse cuts each source at its holes, Match
 * and MatchRest fit a text to those pieces by backtracking, and Find keeps the matching entry with
 * the most fixed text. TranslateKnown then writes the translation with the captured holes,
 * translating each "%m" hole again as a message of its own. The language comes from LANGUAGE and
 * the locale variables, and Say prints each line of the translated message after a "zandrel: "
 * prefix.
 */
#include "app/core/catalogue.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

namespace zandrel {

// The table made from the .ts files at build time (catalogue_data.cpp).
std::span<const TCatalogueEntry> CatalogueToEnglish();
std::span<const TCatalogueEntry> CatalogueToChinese();

namespace {

// True for a non-null, non-empty string, so an empty environment variable counts as unset.
bool Set(const char* v)
{
    return v && *v;
}

// A source text cut at its holes: pieces[0] hole[0] pieces[1] ... pieces[n].
struct TPattern {
    std::vector<std::string_view> pieces;
    std::vector<bool> messageHoles;  // "%m" rather than "%s"
    // Total length of the pieces; Find prefers the entry with the most fixed text, the most
    // specific match.
    size_t literal = 0;
};

// Example: "Cannot open %s: %m" gives pieces "Cannot open ", ": " and "", messageHoles false and
// true, and literal 14. A "%" before any other character stays in its piece.
TPattern Parse(std::string_view source)
{
    TPattern p;
    size_t start = 0;
    for (size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] != '%' || (source[i + 1] != 's' && source[i + 1] != 'm'))
            continue;
        p.pieces.push_back(source.substr(start, i - start));
        p.messageHoles.push_back(source[i + 1] == 'm');
        start = i + 2;
        // Steps over the hole's letter so that it cannot begin another hole.
        ++i;
    }
    p.pieces.push_back(source.substr(start));
    for (std::string_view piece : p.pieces)
        p.literal += piece.size();
    return p;
}

// Fills holes[i..] from text, which follows piece i - 1. Each hole takes
// as little as lets the rest fit: names come last in most messages.
bool MatchRest(std::string_view text, const TPattern& p, size_t i, std::vector<std::string_view>& holes)
{
    const std::string_view piece = p.pieces[i];
    // The last piece must end the text, and whatever lies before it is the final hole, possibly
    // empty.
    if (i + 1 == p.pieces.size()) {
        if (!text.ends_with(piece))
            return false;
        holes.push_back(text.substr(0, text.size() - piece.size()));
        return true;
    }
    // Tries each place the piece occurs, earliest first, so earlier holes take the shortest text
    // that still lets the rest match; a failed try is popped before the next one.
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
        holes.push_back(text.substr(0, at));
        if (MatchRest(text.substr(at + piece.size()), p, i + 1, holes))
            return true;
        holes.pop_back();
    }
    return false;
}

bool Match(std::string_view text, const TPattern& p, std::vector<std::string_view>& holes)
{
    holes.clear();
    if (!text.starts_with(p.pieces[0]))
        return false;
    // A source with no holes matches only the exact text.
    if (p.pieces.size() == 1)
        return text.size() == p.pieces[0].size();
    return MatchRest(text.substr(p.pieces[0].size()), p, 1, holes);
}

const TCatalogueEntry* Find(std::string_view text, TLanguage language, std::vector<std::string_view>& holes,
                            TPattern& pattern)
{
    const TCatalogueEntry* best = nullptr;
    std::vector<std::string_view> found;
    for (const TCatalogueEntry& e : CatalogueEntries(language)) {
        TPattern p = Parse(e.source);
        // An entry is taken only with strictly more fixed text than the best so far, so of two
        // equally specific matches the earlier one in the table wins.
        if ((best && p.literal <= pattern.literal) || !Match(text, p, found))
            continue;
        best = &e;
        holes = found;
        pattern = std::move(p);
    }
    return best;
}

std::string Translate(std::string_view text, TLanguage language, int depth);

// The text in the language when it is a message; depth bounds the parts
// of parts.
std::optional<std::string> TranslateKnown(std::string_view text, TLanguage language, int depth)
{
    std::vector<std::string_view> holes;
    TPattern pattern;
    // Depth grows only through nested "%m" holes; from 4 on, the text is left as it is.
    const TCatalogueEntry* e = depth < 4 ? Find(text, language, holes, pattern) : nullptr;
    if (!e)
        return std::nullopt;
    // The translation's holes are filled in the source's order, in one
    // pass: a "%s" inside a name stays as it is.
    std::string r;
    const std::string_view t(e->translation);
    size_t next = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Holes in the translation beyond those captured are copied as text, and holes are filled
        // by position, so the translation must keep the source's hole order.
        if (t[i] == '%' && i + 1 < t.size() && (t[i + 1] == 's' || t[i + 1] == 'm') && next < holes.size()) {
            r += pattern.messageHoles[next] ? Translate(holes[next], language, depth + 1) : std::string(holes[next]);
            ++next;
            ++i;
        } else {
            r += t[i];
        }
    }
    return r;
}

std::string Translate(std::string_view text, TLanguage language, int depth)
{
    return TranslateKnown(text, language, depth).value_or(std::string(text));
}

}  // namespace

std::string LanguageTagOf(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    // LC_ALL outranks LC_MESSAGES, which outranks LANG; with none set, the tag is empty.
    const char* locale = Set(lcAll) ? lcAll : Set(lcMessages) ? lcMessages : Set(lang) ? lang : nullptr;
    if (!locale)
        return "";
    std::string_view l(locale);
    // The "C" locale turns LANGUAGE off, as it does for gettext.
    if (l == "C" || l == "POSIX" || l.starts_with("C."))
        return "";
    // LANGUAGE is a colon-separated list whose first non-empty name wins, so ":zh_CN:en" gives
    // "zh_CN"; a list of only colons falls back to the locale.
    if (Set(language)) {
        std::string_view list(language);
        while (!list.empty()) {
            size_t colon = list.find(':');
            std::string_view first = list.substr(0, colon);
            if (!first.empty())
                return std::string(first);
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    return std::string(l);
}

std::string SessionLanguageTag()
{
    return LanguageTagOf(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                         std::getenv("LANG"));
}

bool IsChineseTag(const std::string& tag)
{
    // Any tag beginning "zh", such as "zh_CN.UTF-8" or "zh_TW", selects Chinese.
    return tag.starts_with("zh");
}

TLanguage SessionLanguage()
{
    return IsChineseTag(SessionLanguageTag()) ? TLanguage::Chinese : TLanguage::English;
}

std::span<const TCatalogueEntry> CatalogueEntries(TLanguage language)
{
    switch (language) {
    case TLanguage::English:
        return CatalogueToEnglish();
    case TLanguage::Chinese:
        return CatalogueToChinese();
    // Source has no catalogue, so nothing matches and every text is returned unchanged.
    case TLanguage::Source:
        break;
    }
    return {};
}

const TCatalogueEntry* FindMessage(std::string_view text, TLanguage language)
{
    std::vector<std::string_view> holes;
    TPattern pattern;
    return Find(text, language, holes, pattern);
}

std::string TranslateMessage(std::string_view text, TLanguage language)
{
    if (auto r = TranslateKnown(text, language, 0))
        return *r;
    // A message ending with a period that has no entry is retried without it, and the period is
    // put back after the translation.
    if (text.ends_with('.'))
        if (auto r = TranslateKnown(text.substr(0, text.size() - 1), language, 0))
            return *r + '.';
    return std::string(text);
}

std::string Translated(std::string_view text)
{
    return TranslateMessage(text, SessionLanguage());
}

void Say(std::ostream& out, std::string_view text)
{
    const std::string t = Translated(text);
    std::string_view rest(t);
    // An empty message still prints one prefixed line, and a trailing newline adds no empty line.
    do {
        const size_t end = rest.find('\n');
        out << "zandrel: " << rest.substr(0, end) << "\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    } while (!rest.empty());
    out.flush();
}

}  // namespace zandrel
