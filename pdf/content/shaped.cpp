// Text as people write it: a line of UTF-8 put in visual order by the
// Unicode bidirectional algorithm (FriBidi), split into runs of one level,
// script and face, each run shaped by HarfBuzz and shown as positioned
// glyphs of the face's Unicode form. Extraction gets the logical text back:
// every glyph's ToUnicode entry is its cluster's text, and a line whose
// glyphs read otherwise (reordered, several glyphs to a cluster) carries it
// as /ActualText.
#include <algorithm>
#include <cmath>

#include <fribidi.h>
#include <hb.h>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/truetype.h"

namespace pdf {

namespace {

// Strict UTF-8: overlong forms, encoded surrogates and values past U+10FFFF
// are invalid; each maximal bad sequence becomes one U+FFFD.
std::u32string DecodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char32_t>(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;  // U+D800..U+DFFF are no characters
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < static_cast<std::size_t>(len) && i + k < n; ++k) {
            const unsigned char c = p[i + k];
            if (c < lo || c > hi)
                break;
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k == static_cast<std::size_t>(len)) {
            out += cp;
        } else {
            out += U'\uFFFD';
        }
        i += k;
    }
    return out;
}

bool IsMark(hb_unicode_funcs_t* uf, char32_t c)
{
    const hb_unicode_general_category_t g = hb_unicode_general_category(uf, c);
    return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Characters no face needs a glyph for: joiners, selectors, bidi controls.
bool Ignorable(char32_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF) || (c >= 0x180B && c <= 0x180F);
}

bool RegionalIndicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Starts of the text's character clusters, as far as choosing a face goes:
// a base with its marks, selectors and modifiers, a ZWJ sequence, a flag.
std::vector<std::size_t> ClusterStarts(hb_unicode_funcs_t* uf, const std::u32string& t)
{
    std::vector<std::size_t> starts;
    int flags = 0;  // regional indicators in a row
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char32_t c = t[i];
        bool joins = false;
        if (i > 0) {
            joins = IsMark(uf, c) || c == 0x200D || t[i - 1] == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
                    (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
                    (RegionalIndicator(c) && flags % 2 == 1);
        }
        flags = RegionalIndicator(c) ? flags + 1 : 0;
        if (!joins)
            starts.push_back(i);
    }
    return starts;
}

bool Neutral(hb_script_t s)
{
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

std::string ActualTextString(const std::u32string& text)
{
    const std::string hex = "FEFF" + Utf16Hex(text);
    return "<" + hex + ">";
}

}  // namespace

struct TPDFPage::ShapedLine {
    struct Glyph {
        std::uint16_t id = 0;     // identifier in the run's font
        int width = 0;            // the font's /W width of it, 1/1000 em
        double advance = 0;       // as shaped, 1/1000 em
        double dx = 0, dy = 0;    // offset from the pen, 1/1000 em
        bool space = false;       // the whole cluster is one U+0020
        int actual = -1;          // its cluster's entry in actualTexts, when it has one
    };
    struct Run {
        TPDFFont* font = nullptr;
        std::vector<Glyph> glyphs;
    };
    std::vector<Run> runs;  // visual order, left to right
    std::u32string text;    // logical order
    // Texts of the clusters whose glyphs do not read as their characters
    // (several characters to a glyph, glyphs drawn in another order).
    std::vector<std::u32string> actualTexts;
    double advance = 0;     // 1/1000 em
    std::size_t glyphs = 0, spaces = 0;
};

TPDFPage::ShapedLine TPDFPage::Shape(std::string_view utf8, const char* call, bool draw)
{
    if (utf8.size() > kMaxUtf8Line)
        throw Error(std::string(call) + ": a line of " + std::to_string(utf8.size()) +
                    " bytes is over the limit of " + std::to_string(kMaxUtf8Line) + " bytes; draw it as several lines");
    ShapedLine line;
    std::u32string& text = line.text;
    text = DecodeUtf8(utf8);
    for (char32_t& c : text)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = U' ';
    const std::size_t n = text.size();
    if (n == 0)
        return line;
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();

    // A face for each cluster: the selected one when it has the cluster, the
    // face of the cluster before when that one has it (so that a space or a
    // digit inside Hebrew stays with the Hebrew face), else a fall-back.
    TPDFFont* primary = PrimaryFont(TFontForm::Unicode);
    std::vector<TPDFFont*> fontOf(n, primary);
    {
        const std::vector<std::size_t> starts = ClusterStarts(uf, text);
        std::vector<std::uint32_t> needed;
        TPDFFont* previous = primary;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : n;
            needed.clear();
            bool neutral = true;
            for (std::size_t i = from; i < to; ++i)
                if (!Ignorable(text[i])) {
                    needed.push_back(text[i]);
                    neutral = neutral && Neutral(hb_unicode_script(uf, text[i]));
                }
            auto has = [&](TPDFFont* f) {
                for (std::uint32_t c : needed)
                    if (!f->Data->HasChar(c))
                        return false;
                return true;
            };
            TPDFFont* font = nullptr;
            if (needed.empty())
                font = previous;
            else if (neutral && previous != primary && has(previous))
                font = previous;
            else if (has(primary))
                font = primary;
            else if (previous != primary && has(previous))
                font = previous;
            else if (TPDFFont* other = owner_.Fonts().FallbackFont(owner_, primary, needed))
                font = other;
            else
                font = primary;  // no face has it: the face's missing-glyph shape
            std::fill(fontOf.begin() + static_cast<long>(from), fontOf.begin() + static_cast<long>(to), font);
            previous = font;
        }
    }

    // Embedding levels; text with nothing right-to-left in it stays at 0.
    std::vector<FriBidiLevel> levels(n, 0);
    FriBidiParType base = FRIBIDI_PAR_LTR;
    if (std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x0590; })) {
        std::vector<FriBidiChar> str(text.begin(), text.end());
        std::vector<FriBidiCharType> types(n);
        std::vector<FriBidiBracketType> brackets(n);
        const auto len = static_cast<FriBidiStrIndex>(n);
        fribidi_get_bidi_types(str.data(), len, types.data());
        fribidi_get_bracket_types(str.data(), len, types.data(), brackets.data());
        base = FRIBIDI_PAR_ON;
        if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base, levels.data()) == 0)
            throw Error(std::string(call) + ": the bidirectional algorithm failed on the line");
        // Trailing white space takes the paragraph's level.
        const FriBidiLevel paragraph = FRIBIDI_DIR_TO_LEVEL(base);
        for (std::size_t i = n; i-- > 0;) {
            if (!FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(types[i]) && !FRIBIDI_IS_ISOLATE(types[i]))
                break;
            levels[i] = paragraph;
        }
    }

    // Scripts, neutral characters taking their neighbours'.
    std::vector<hb_script_t> scripts(n, HB_SCRIPT_COMMON);
    {
        hb_script_t last = HB_SCRIPT_COMMON;
        for (std::size_t i = 0; i < n; ++i) {
            const hb_script_t s = hb_unicode_script(uf, text[i]);
            if (!Neutral(s))
                last = s;
            scripts[i] = Neutral(s) ? last : s;
        }
        hb_script_t next = HB_SCRIPT_COMMON;
        for (std::size_t i = n; i-- > 0;) {
            if (Neutral(scripts[i]))
                scripts[i] = next;
            else
                next = scripts[i];
        }
    }

    // Runs in logical order, then in visual order (rule L2 over runs).
    struct Item {
        std::size_t from, to;
        FriBidiLevel level;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && levels[j] == levels[i] && scripts[j] == scripts[i] && fontOf[j] == fontOf[i])
            ++j;
        items.push_back({i, j, levels[i]});
        i = j;
    }
    FriBidiLevel highest = 0, lowestOdd = 255;
    for (const Item& it : items) {
        highest = std::max(highest, it.level);
        if (it.level % 2)
            lowestOdd = std::min(lowestOdd, it.level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level)
        for (std::size_t a = 0; a < items.size();) {
            if (items[a].level < level) {
                ++a;
                continue;
            }
            std::size_t b = a;
            while (b < items.size() && items[b].level >= level)
                ++b;
            std::reverse(items.begin() + static_cast<long>(a), items.begin() + static_cast<long>(b));
            a = b;
        }

    hb_buffer_t* buffer = hb_buffer_create();
    struct BufferGuard {
        hb_buffer_t* b;
        ~BufferGuard() { hb_buffer_destroy(b); }
    } guard {buffer};
    for (const Item& it : items) {
        TPDFFont* font = fontOf[it.from];
        TTTFData& data = *font->Data;
        hb_font_t* shaper = font->Shaper();
        const double k1000 = 1000.0 / hb_face_get_upem(hb_font_get_face(shaper));
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(text.data()), static_cast<int>(n),
                                 static_cast<unsigned>(it.from), static_cast<int>(it.to - it.from));
        hb_buffer_set_direction(buffer, it.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, scripts[it.from]);
        hb_buffer_set_flags(buffer, static_cast<hb_buffer_flags_t>(
                                        HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES | (it.from == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                        (it.to == n ? HB_BUFFER_FLAG_EOT : 0)));
        hb_shape(shaper, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

        // Where each cluster ends, and how many glyphs it has.
        std::vector<unsigned> starts;
        starts.reserve(count);
        for (unsigned g = 0; g < count; ++g)
            starts.push_back(info[g].cluster);
        std::sort(starts.begin(), starts.end());
        auto clusterEnd = [&](unsigned c) {
            auto up = std::upper_bound(starts.begin(), starts.end(), c);
            return up == starts.end() ? static_cast<unsigned>(it.to) : *up;
        };

        ShapedLine::Run run;
        run.font = font;
        run.glyphs.reserve(count);
        const bool rtl = it.level % 2 != 0;
        for (unsigned g = 0; g < count;) {
            // One cluster: its glyphs lie together, in visual order.
            const unsigned c = info[g].cluster, end = clusterEnd(c);
            unsigned last = g + 1;
            while (last < count && info[last].cluster == c)
                ++last;
            const std::size_t first = run.glyphs.size();
            for (unsigned k = g; k < last; ++k) {
                ShapedLine::Glyph glyph;
                const auto gid = static_cast<std::uint16_t>(info[k].codepoint);
                glyph.advance = pos[k].x_advance * k1000;
                glyph.dx = pos[k].x_offset * k1000;
                glyph.dy = pos[k].y_offset * k1000;
                glyph.width = data.GlyphWidth(gid);
                glyph.space = end == c + 1 && text[c] == U' ';
                line.advance += glyph.advance;
                line.spaces += glyph.space ? 1 : 0;
                run.glyphs.push_back(glyph);
            }
            if (draw) {
                // Each glyph's own text is the cluster's when it is the only
                // glyph, else the character it is the face's glyph for; when
                // those, in reading order, are not the cluster's characters,
                // the cluster carries its text.
                const std::u32string cluster = text.substr(c, end - c);
                // One right-to-left glyph for several characters (lam-alef)
                // lists them as it is drawn, right to left: readers that put
                // the characters of a line in order from where glyphs stand
                // spread a glyph's text along it from the left.
                std::u32string own = cluster;
                if (rtl && last - g == 1)
                    std::reverse(own.begin(), own.end());
                std::u32string read;
                for (unsigned k = g; k < last; ++k) {
                    const auto gid = static_cast<std::uint16_t>(info[k].codepoint);
                    ShapedLine::Glyph& glyph = run.glyphs[first + (k - g)];
                    glyph.id = last - g == 1 ? data.UseGlyph(gid, own) : data.UseGlyph(gid);
                    const std::u32string& its = data.TextOf(glyph.id);
                    read = rtl && last - g > 1 ? its + read : read + its;
                }
                if (read != own) {
                    line.actualTexts.push_back(cluster);
                    for (std::size_t k = first; k < run.glyphs.size(); ++k)
                        run.glyphs[k].actual = static_cast<int>(line.actualTexts.size() - 1);
                }
            }
            g = last;
        }
        line.glyphs += run.glyphs.size();
        line.runs.push_back(std::move(run));
    }
    return line;
}

double TPDFPage::Utf8TextWidth(std::string_view utf8)
{
    if (utf8.empty())
        return 0;
    const ShapedLine line = Shape(utf8, "Utf8TextWidth", false);
    double w = line.advance * size_ / 1000 * hScaling_ / 100;
    w += static_cast<double>(line.glyphs) * charPoints_ + static_cast<double>(line.spaces) * wordPoints_;
    return FromPdfX(w);
}

void TPDFPage::DrawUtf8Text(double x, double y, double angle, std::string_view utf8)
{
    CheckNumbers("DrawUtf8Text", {x, y, angle});
    if (utf8.empty())
        return;
    ShapedLine line = Shape(utf8, "DrawUtf8Text", true);
    if (line.runs.empty())
        return;
    PlaceLine(x, y, angle);
    usesText = true;
    TPDFFont* primary = PrimaryFont(TFontForm::Unicode);
    // Word spacing goes on as an adjustment after each space: the reader's
    // own applies to one-byte codes only. In thousandths of the font size,
    // as the adjustments are.
    const double scale = size_ * hScaling_ / 100;
    const double wordExtra = scale != 0 ? wordPoints_ / scale * 1000 : 0;
    double pen = 0, shown = 0, rise = 0;
    std::string tj;
    std::string hex;
    auto flushHex = [&] {
        if (!hex.empty()) {
            tj += "<" + hex + ">";
            hex.clear();
        }
    };
    auto flushTj = [&] {
        flushHex();
        if (!tj.empty())
            AppendLine("[" + tj + "] TJ");
        tj.clear();
    };
    for (const ShapedLine::Run& run : line.runs) {
        if (fontDirty_ || currentFont_ != run.font || fontForm_ != TFontForm::Unicode)
            SetFont(run.font, TFontForm::Unicode);
        fallbackActive_ = run.font != primary;
        SyncSpacing();
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            const ShapedLine::Glyph& g = run.glyphs[i];
            if (g.actual >= 0 && (i == 0 || run.glyphs[i - 1].actual != g.actual)) {
                flushTj();
                AppendLine("/Span <</ActualText " + ActualTextString(line.actualTexts[static_cast<size_t>(g.actual)]) +
                           ">> BDC");
            }
            if (g.dy != rise) {
                flushTj();
                AppendLine(FormatReal(g.dy / 1000) + " Ts");
                rise = g.dy;
            }
            // The pen, with the glyph's own offset, against where the reader
            // stands: whole thousandths are made up with an adjustment.
            const double move = std::round(pen + g.dx - shown);
            if (move != 0) {
                flushHex();
                tj += FormatReal(-move);
                shown += move;
            }
            hex += HexWord(g.id);
            shown += g.width;
            pen += g.advance + (g.space ? wordExtra : 0);
            if (g.actual >= 0 && (i + 1 == run.glyphs.size() || run.glyphs[i + 1].actual != g.actual)) {
                flushTj();
                AppendLine("EMC");
            }
        }
        flushTj();
    }
    if (rise != 0)
        AppendLine("0 Ts");
    if (style_ & (fsUnderline | fsStrikeOut)) {
        double w = line.advance * size_ / 1000 * hScaling_ / 100;
        w += static_cast<double>(line.glyphs) * charPoints_ + static_cast<double>(line.spaces) * wordPoints_;
        DrawDecorations(w);
    }
}

}  // namespace pdf
