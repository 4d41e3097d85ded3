#!/usr/bin/env python3
"""Writes pdf/fonts/standard_fonts_data.cpp: the advance widths of codes 0-255 for
the 14 standard PDF fonts.

The widths come from the AFM files of the URW base-35 fonts (Debian package
fonts-urw-base35), which carry the metrics of the standard fonts under other
names. The generated file is committed; the build never runs this script.

    scripts/gen-standard-fonts.py [--afm-dir DIR] [--output FILE]
"""

import argparse
import os
import sys

DEFAULT_AFM_DIR = "/usr/share/fonts/type1/urw-base35"

# Standard index -> (PDF base name, URW file, family). The order is the
# standard index used by the writer and must match pdf/fonts/standard_fonts.h.
FONTS = [
    ("Helvetica", "NimbusSans-Regular", "helvetica"),
    ("Helvetica-Bold", "NimbusSans-Bold", "helvetica"),
    ("Helvetica-Oblique", "NimbusSans-Italic", "helvetica"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic", "helvetica"),
    ("Times-Roman", "NimbusRoman-Regular", "times"),
    ("Times-Bold", "NimbusRoman-Bold", "times"),
    ("Times-Italic", "NimbusRoman-Italic", "times"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic", "times"),
    ("Courier", "NimbusMonoPS-Regular", "courier"),
    ("Courier-Bold", "NimbusMonoPS-Bold", "courier"),
    ("Courier-Oblique", "NimbusMonoPS-Italic", "courier"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic", "courier"),
    ("Symbol", "StandardSymbolsPS", "symbol"),
    ("ZapfDingbats", "D050000L", "dingbats"),
]

# Fixed widths of code 0 and of code 128 (the euro, which the original
# metrics of the Latin fonts do not have) by family.
CODE0_WIDTH = {"helvetica": 278, "times": 250, "courier": 600, "symbol": 250, "dingbats": 250}
EURO_WIDTH = {"helvetica": 558, "times": 500, "courier": 600}

# Codes that code page 1252 leaves undefined; text fonts draw them as bullets.
UNDEFINED_1252 = (127, 129, 141, 143, 144, 157)

# Glyph names of WinAnsiEncoding for codes 32-255 (None: undefined code).
_ACCENTED_UPPER = [
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
]
WINANSI = {}
for code, name in zip(range(32, 127), [
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "at",
    *[chr(c) for c in range(ord("A"), ord("Z") + 1)],
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
    *[chr(c) for c in range(ord("a"), ord("z") + 1)],
    "braceleft", "bar", "braceright", "asciitilde",
]):
    WINANSI[code] = name
for code, name in zip(range(128, 160), [
    "Euro", None, "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", None, "Zcaron", None,
    None, "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", None, "zcaron", "Ydieresis",
]):
    WINANSI[code] = name
for code, name in zip(range(160, 192), [
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown",
]):
    WINANSI[code] = name
for i, name in enumerate(_ACCENTED_UPPER):
    WINANSI[192 + i] = name
    # The lower-case block mirrors the upper-case one, except at 0xF7 and 0xFF.
    WINANSI[224 + i] = {"multiply": "divide", "germandbls": "ydieresis"}.get(name, name.lower())
WINANSI[127] = None
assert sorted(WINANSI) == list(range(32, 256)), "WinAnsi table must cover 32-255"


class AfmError(Exception):
    pass


def read_afm(path):
    """Returns ({glyph name: width}, {code: glyph name}) of the AFM's
    character metrics; code -1 (unencoded) is left out of the second map."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise AfmError(f"{path}: {e.strerror}") from e
    widths, codes = {}, {}
    inside = False
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if line.startswith("StartCharMetrics"):
            inside = True
            continue
        if line.startswith("EndCharMetrics"):
            inside = False
            continue
        if not inside or not line:
            continue
        fields = {}
        for item in line.split(";"):
            parts = item.split()
            if parts:
                fields[parts[0]] = parts[1:]
        try:
            code = int(fields["C"][0])
            width = round(float(fields["WX"][0]))
            name = fields["N"][0]
        except (KeyError, IndexError, ValueError) as e:
            raise AfmError(f"{path}:{number}: unreadable character metrics: {line!r}") from e
        if widths.get(name, width) != width:
            raise AfmError(f"{path}:{number}: glyph {name} given two widths")
        widths[name] = width
        if 0 <= code <= 255:
            codes[code] = name
    if not widths:
        raise AfmError(f"{path}: no character metrics")
    return widths, codes


def width_of(widths, name, path):
    if name not in widths:
        raise AfmError(f"{path}: no glyph {name}")
    return widths[name]


def text_font_row(family, widths, path):
    row = [0] * 256
    row[0] = CODE0_WIDTH[family]
    bullet = width_of(widths, "bullet", path)
    for code in range(32, 256):
        if code == 128:
            row[code] = EURO_WIDTH[family]
        elif code in UNDEFINED_1252:
            row[code] = bullet
        else:
            row[code] = width_of(widths, WINANSI[code], path)
    return row


def builtin_font_row(family, widths, codes):
    row = [0] * 256
    row[0] = CODE0_WIDTH[family]
    for code, name in codes.items():
        # The URW symbol face adds the apple glyph at 128; the standard
        # Symbol font leaves that glyph unencoded.
        if family == "symbol" and name == "apple":
            continue
        if code >= 32:
            row[code] = widths[name]
    return row


def build_rows(afm_dir):
    rows = []
    for base, urw, family in FONTS:
        path = os.path.join(afm_dir, urw + ".afm")
        widths, codes = read_afm(path)
        if family in ("symbol", "dingbats"):
            rows.append(builtin_font_row(family, widths, codes))
        else:
            rows.append(text_font_row(family, widths, path))
    return rows


def render(rows):
    out = []
    out.append("// Generated by scripts/gen-standard-fonts.py from the AFM metrics of the")
    out.append("// URW base-35 fonts (fonts-urw-base35). Do not edit: run the script again.")
    out.append("")
    out.append('#include "pdf/fonts/standard_fonts.h"')
    out.append("")
    out.append("namespace pdf {")
    out.append("")
    out.append("const std::array<std::array<int, 256>, kStandardFontCount> StandardWidths = {{")
    for (base, urw, _), row in zip(FONTS, rows):
        out.append(f"    // {base} ({urw})")
        out.append("    {{")
        for start in range(0, 256, 16):
            cells = ", ".join(f"{w:4d}" for w in row[start:start + 16])
            out.append(f"        {cells},  // {start}-{start + 15}")
        out.append("    }},")
    out.append("}};")
    out.append("")
    out.append("}  // namespace pdf")
    out.append("")
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--afm-dir", default=DEFAULT_AFM_DIR,
                        help=f"folder of the URW base-35 AFM files (default {DEFAULT_AFM_DIR})")
    parser.add_argument("--output", default=os.path.join(here, "..", "pdf", "standard_fonts_data.cpp"),
                        help="file to write (default pdf/fonts/standard_fonts_data.cpp)")
    args = parser.parse_args()
    try:
        rows = build_rows(args.afm_dir)
    except AfmError as e:
        sys.exit(f"gen-standard-fonts: {e}\n(install the Debian package fonts-urw-base35)")
    text = render(rows)
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
