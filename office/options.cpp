/*
 * Turns option texts into values and tests marks. TMarks is compared with a default-built TMarks
 * to tell built-in texts from the user's own. Page-range text is parsed into spans, and
 * SelectPages expands the spans into page numbers for a document of a known size. The marks
 * dialog's settings are applied field by field onto a TMarks and TDocumentProperties. Every bad
 * value throws pdf::Error worded for the user, often with examples of what is accepted.
 */
#include "office/options.h"

#include "pdf/core/errors.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace office {

// Starts from the defaults and clears every drawn text. Colours, logo position, opacity and mode
// keep their default values because nothing draws them without a text or logo.
TMarks TMarks::None()
{
    TMarks m;
    m.stamp.clear();
    m.linkText.clear();
    m.linkUrl.clear();
    m.footer.clear();
    m.pageNumbers = false;
    m.pageLines.clear();
    m.logo.clear();
    return m;
}

bool TMarks::Empty() const
{
    // Only what gets drawn counts. linkUrl is not looked at, so a link target without link text is
    // still empty. pageLines holding only empty strings is empty too.
    return stamp.empty() && linkText.empty() && footer.empty() && !pageNumbers && logo.empty() &&
           std::all_of(pageLines.begin(), pageLines.end(), [](const std::string& s) { return s.empty(); });
}

bool TMarks::BuiltInStamp() const
{
    // A freshly built TMarks holds the built-in texts, so any change to the stamp, even to an
    // empty one, makes it the user's own.
    return stamp == TMarks().stamp;
}

bool TMarks::BuiltInFooter() const
{
    const TMarks defaults;
    return linkText == defaults.linkText && linkUrl == defaults.linkUrl && footer == defaults.footer;
}

namespace {

// A page number: digits only, 1 to 999999.
int PageNumber(const std::string& s, const std::string& whole)
{
    // The six-digit cap keeps std::stoi from going out of range and limits a page to 999999. "0"
    // passes this test and is refused below.
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw pdf::Error("'" + whole + "' is not a page range (examples: 1-3,7  5-  all)");
    const int n = std::stoi(s);
    if (n < 1)
        throw pdf::Error("pages are counted from 1: '" + whole + "'");
    return n;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

}  // namespace

TPageRange ParsePageRange(const std::string& text)
{
    TPageRange range;
    const std::string whole = Trim(text);
    if (whole.empty())
        throw pdf::Error("the page range is empty (examples: 1-3,7  5-  all)");
    // Only the exact lowercase word, after trimming; "All" goes on to PageNumber and is refused.
    if (whole == "all") {
        range.all = true;
        return range;
    }
    size_t start = 0;
    // Example "1-3, 7, 5-" gives the spans (1,3), (7,7), (5,0). An empty part, as after a trailing
    // comma in "1,", reaches PageNumber and throws.
    while (start <= whole.size()) {
        const size_t comma = whole.find(',', start);
        const std::string part =
            Trim(whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const size_t dash = part.find('-');
        int first, last;
        if (dash == std::string::npos) {
            first = last = PageNumber(part, whole);
        } else {
            // "-5" has an empty first number and throws. "1-2-3" leaves "2-3" as its end, which is
            // not all digits, and throws.
            first = PageNumber(Trim(part.substr(0, dash)), whole);
            const std::string end = Trim(part.substr(dash + 1));
            // An empty end is stored as 0, which SelectPages reads as the last page.
            last = end.empty() ? 0 : PageNumber(end, whole);
            if (last != 0 && last < first)
                throw pdf::Error("the range " + part + " ends before it begins");
        }
        range.spans.emplace_back(first, last);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return range;
}

std::vector<int> SelectPages(const TPageRange& range, int count, int limit)
{
    std::vector<int> pages;
    // Without a range the limit applies. With "all" it does not.
    if (range.Default()) {
        for (int i = 1; i <= std::min(count, limit); ++i)
            pages.push_back(i);
        return pages;
    }
    if (range.all) {
        for (int i = 1; i <= count; ++i)
            pages.push_back(i);
        return pages;
    }
    // Pages keep the order of their first appearance, and repeats are dropped. For "5-6,1-5" with
    // count 10 the result is 5, 6, 1, 2, 3, 4.
    std::set<int> seen;
    for (const auto& [first, last] : range.spans) {
        const int end = last == 0 ? count : last;
        // Names the first page that is out of reach. For "3" in a one-page document the message is
        // "there is 1 page, so page 3 cannot be converted".
        if (first > count || end > count)
            throw pdf::Error("there " + std::string(count == 1 ? "is 1 page" : "are " + std::to_string(count) + " pages") +
                             ", so page " + std::to_string(first > count ? first : end) + " cannot be converted");
        for (int i = first; i <= end; ++i)
            if (seen.insert(i).second)
                pages.push_back(i);
    }
    return pages;
}

namespace {

bool SettingTrue(const std::string& v)
{
    // Any other text, "yes" or an empty one included, is false.
    return v == "True" || v == "true" || v == "1";
}

int SettingInt(const std::string& name, const std::string& v, int lo, int hi)
{
    try {
        size_t used = 0;
        // std::stoi skips leading white space and throws on text without a number or out of int
        // range. The throw is caught and ends in the same message below. Checking used against the
        // size refuses trailing text such as "5x".
        const int n = std::stoi(v, &used);
        if (used == v.size() && n >= lo && n <= hi)
            return n;
    } catch (const std::exception&) {
    }
    throw pdf::Error("the setting " + name + " is '" + v + "', not a number from " + std::to_string(lo) + " to " +
                     std::to_string(hi));
}

}  // namespace

std::uint32_t ParseColour(const std::string& text)
{
    std::string s = text;
    if (!s.empty() && s[0] == '#')
        s.erase(0, 1);
    // Example "#ff0000" becomes "ff0000", six hex digits, which is 0xFF0000. Six digits always fit
    // in 32 bits.
    if (s.size() != 6 || !std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        throw pdf::Error("'" + text + "' is not a colour (RRGGBB in hexadecimal, as ff0000 for red)");
    return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16));
}

void ApplyMarkSettings(const std::map<std::string, std::string>& entries, TMarks& marks,
                       TDocumentProperties& properties)
{
    auto get = [&](const char* name) -> const std::string* {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : &it->second;
    };
    if (auto v = get("edtstamp"))
        marks.stamp = *v;
    // The random flag is read before the colour, so the colour check below uses the value just
    // set.
    if (auto v = get("chkstamprandom"))
        marks.stampRandomColours = SettingTrue(*v);
    // An empty colour leaves stampColour as it was.
    if (auto v = get("edtstampcolour"); v && !v->empty()) {
        // Only a colour that is used must be one.
        try {
            marks.stampColour = ParseColour(*v);
        } catch (const pdf::Error&) {
            if (!marks.stampRandomColours)
                throw;
        }
    }
    if (auto v = get("edtlinktext"))
        marks.linkText = *v;
    if (auto v = get("edtlinkurl"))
        marks.linkUrl = *v;
    if (auto v = get("edtfooter"))
        marks.footer = *v;
    if (auto v = get("chkpagenumbers"))
        marks.pageNumbers = SettingTrue(*v);
    auto line1 = get("edtpageline1"), line2 = get("edtpageline2");
    // Either line given replaces both. A missing one becomes an empty line, so the list always
    // holds two.
    if (line1 || line2) {
        marks.pageLines.clear();
        marks.pageLines.push_back(line1 ? *line1 : "");
        marks.pageLines.push_back(line2 ? *line2 : "");
    }
    if (auto v = get("edtlogo"))
        marks.logo = *v;
    if (auto v = get("cblogoposition"))
        marks.logoPosition = static_cast<TLogoPosition>(SettingInt("cblogoposition", *v, 0, 4));
    if (auto v = get("sblogoopacity"))
        marks.logoOpacity = SettingInt("sblogoopacity", *v, 0, 100);
    if (auto v = get("rgmarkmode"))
        marks.mode = SettingInt("rgmarkmode", *v, 0, 1) == 1 ? TMarkMode::mmPicture : TMarkMode::mmPdf;
    if (auto v = get("edttitle"))
        properties.title = *v;
    if (auto v = get("edtauthor"))
        properties.author = *v;
    if (auto v = get("edtsubject"))
        properties.subject = *v;
}

}  // namespace office
