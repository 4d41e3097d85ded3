#!/usr/bin/env python3
"""Makes the messages' table (app/core/catalogue.h) from the catalogue.

Usage: gen-catalogue.py OUT.cpp TO_ENGLISH.ts TO_CHINESE.ts

The "Messages" context of each .ts file becomes one table of source and
translation. As lrelease does, entries that are obsolete or vanished, or
whose translation is empty, are left out. Run by the build, so that a
program without Qt prints the same texts as the window.
"""
import sys
import xml.etree.ElementTree as ET


def entries(path):
    root = ET.parse(path).getroot()
    found = []
    for context in root.iter("context"):
        if context.findtext("name") != "Messages":
            continue
        for message in context.iter("message"):
            translation = message.find("translation")
            if translation is None or translation.get("type") in ("obsolete", "vanished"):
                continue
            source = message.findtext("source") or ""
            text = translation.text or ""
            if source and text:
                found.append((source, text))
    if not found:
        sys.exit(f"{path}: no messages in the context 'Messages'")
    return found


def literal(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= byte < 127:
            out.append(c)
        else:
            out.append(f"\\{byte:03o}")  # three digits: never runs into what follows
    return '"' + "".join(out) + '"'


def table(name, items):
    rows = "\n".join(f"    {{{literal(s)}, {literal(t)}}}," for s, t in items)
    return f"const TCatalogueEntry k{name}[] = {{\n{rows}\n}};\n"


def main():
    out, to_english, to_chinese = sys.argv[1:4]
    text = (
        f"// Made from {to_english.rsplit('/', 1)[-1]} and {to_chinese.rsplit('/', 1)[-1]} by "
        "scripts/gen-catalogue.py; not to be edited.\n"
        '#include "app/core/catalogue.h"\n\n'
        "namespace zandrel {\n\nnamespace {\n"
        + table("ToEnglish", entries(to_english))
        + table("ToChinese", entries(to_chinese))
        + "}  // namespace\n\n"
        "std::span<const TCatalogueEntry> CatalogueToEnglish()\n{\n    return kToEnglish;\n}\n\n"
        "std::span<const TCatalogueEntry> CatalogueToChinese()\n{\n    return kToChinese;\n}\n\n"
        "}  // namespace zandrel\n"
    )
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


main()
