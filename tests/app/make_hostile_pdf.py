#!/usr/bin/env python3
"""Hostile PDF files, made at test time: object trees that are shared or
cyclic (form fields, page tree, outlines, drawings that draw each other),
a content stream that inflates to a gigabyte, and a plain page to show that
the same conversion still works. Usage: make_hostile_pdf.py FOLDER"""
import os
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

PAGE_TEXT = b"BT /F1 24 Tf 72 720 Td (Visible text) Tj ET"


def stream(body, extra=b""):
    return b"<< /Length %d %s >>\nstream\n%s\nendstream" % (len(body), extra, body)


def pdf(name, objects, root=1):
    """objects: the bodies of objects 1..n, in order."""
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        data += b"%010d 00000 n \n" % o
    data += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


# A plain page: converts.
pdf("plain.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    stream(PAGE_TEXT),
    FONT,
])

# Form fields whose every node lists one child twice, thirty levels deep:
# a tree of a billion leaves in 3 KB.
DEPTH = 30
objs = [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /NeedAppearances true >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
    b"/Annots [%d 0 R] >>" % (6 + DEPTH),
    stream(PAGE_TEXT),
    FONT,
]
for level in range(DEPTH):
    kid = 6 + level + 1
    parent = b"/Parent %d 0 R" % (5 + level) if level else b""
    objs.append(b"<< /T (n%d) /FT /Tx /Kids [%d 0 R %d 0 R] %s >>" % (level, kid, kid, parent))
objs.append(b"<< /Type /Annot /Subtype /Widget /T (leaf) /FT /Tx /Rect [72 600 300 630] /P 3 0 R /V (x) "
            b"/Parent %d 0 R >>" % (5 + DEPTH))
pdf("form-laughs.pdf", objs)

# A page tree whose node lists itself among its kids.
pdf("pages-cycle.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 2 0 R 6 0 R] /Count 3 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    stream(PAGE_TEXT),
    FONT,
    b"<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 2 0 R] /Count 2 >>",
])

# Outlines that run in a circle, and one whose item is its own child.
pdf("outlines-cycle.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R /PageMode /UseOutlines >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    stream(PAGE_TEXT),
    FONT,
    b"<< /Type /Outlines /First 7 0 R /Last 8 0 R /Count 2 >>",
    b"<< /Title (one) /Parent 6 0 R /Next 8 0 R /First 7 0 R /Last 7 0 R /Count 1 /Dest [3 0 R /Fit] >>",
    b"<< /Title (two) /Parent 6 0 R /Next 7 0 R /Prev 7 0 R /Dest [3 0 R /Fit] >>",
])

# Drawings that draw the next one twice, forty deep: 2^40 strokes.
DRAW_DEPTH = 40
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
    b"/Resources << /Font << /F1 5 0 R >> /XObject << /X 6 0 R >> >> >>",
    stream(PAGE_TEXT + b"\n/X Do"),
    FONT,
]
for level in range(DRAW_DEPTH):
    body = b"/X Do /X Do" if level + 1 < DRAW_DEPTH else b"0 0 1 1 re f"
    res = b"/Resources << /XObject << /X %d 0 R >> >>" % (6 + level + 1) if level + 1 < DRAW_DEPTH else b""
    objs.append(stream(body, b"/Type /XObject /Subtype /Form /BBox [0 0 595 842] " + res))
pdf("draw-laughs.pdf", objs)

# A content stream deflated twice that inflates to a gigabyte of drawing.
inner = zlib.compressobj(9)
chunk = b"0 0 m 1 1 l S\n" * 65536
once = bytearray()
for _ in range((1 << 30) // len(chunk)):
    once += inner.compress(chunk)
once += inner.flush()
twice = zlib.compress(bytes(once), 9)
pdf("endless-stream.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents [4 0 R 6 0 R] "
    b"/Resources << /Font << /F1 5 0 R >> >> >>",
    stream(PAGE_TEXT),
    FONT,
    b"<< /Length %d /Filter [/FlateDecode /FlateDecode] >>\nstream\n" % len(twice) + twice + b"\nendstream",
])
