#!/usr/bin/env python3
"""Writes hostile office documents for the command line's tests.

make_hostile.py OUT CANARY PORT: documents in OUT that try to reach the
canary picture and text in CANARY (canary.png, canary.txt) by path and the
listener on 127.0.0.1:PORT by URL, with macros that would change their
text, and bombs of several kinds. Each file's stem names its case; what a
document may show of itself is "Visible text" (or "stored ...", what it
keeps for a link).
"""
import base64
import os
import struct
import sys
import zipfile
import zlib

out, canary, port = sys.argv[1], sys.argv[2], sys.argv[3]
png_path = os.path.join(canary, "canary.png")
txt_path = os.path.join(canary, "canary.txt")
url = "http://127.0.0.1:%s" % port
# A macro that ran would leave this word in the document.
MACRO_WORD = "MACRORAN"


def write(name, data):
    with open(os.path.join(out, name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def png(width, height, rows=None):
    """A PNG of the size declared; rows of pixels as given (may be fewer)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = rows if rows is not None else b"".join(b"\0" + b"\xff\x00\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def zip_file(name, parts, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), "w", compression) as z:
        for part, data in parts:
            z.writestr(part, data)


# ---- the canary, outside the documents' folder -------------------------------------------
with open(png_path, "wb") as f:
    f.write(png(64, 64))
with open(txt_path, "w") as f:
    f.write("CANARYTEXT from outside the input\n")

ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:xlink="http://www.w3.org/1999/xlink" '
          'xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" '
          'xmlns:ooo="http://openoffice.org/2004/office" '
          'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3"')

# A Basic macro kept in the document and bound to its opening.
MACRO = ('<office:scripts><office:script script:language="ooo:Basic"><ooo:libraries>'
         '<ooo:library-embedded ooo:name="Standard"><ooo:module ooo:name="Module1"><ooo:source-code>'
         'Sub Main\n ThisComponent.getText().getEnd().setString("%s")\nEnd Sub\n'
         '</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries></office:script>'
         '<office:event-listeners><script:event-listener script:language="ooo:script" script:event-name="dom:load" '
         'xlink:href="vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=document"/>'
         '</office:event-listeners></office:scripts>' % MACRO_WORD)


def image(href, name):
    return ('<draw:frame draw:name="%s" text:anchor-type="as-char" svg:width="4cm" svg:height="4cm">'
            '<draw:image xlink:href="%s" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
            '</draw:frame>' % (name, href))


def fodt(body, scripts=MACRO):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s '
            'office:mimetype="application/vnd.oasis.opendocument.text">%s<office:body><office:text>'
            '<text:p>Visible text</text:p>%s</office:text></office:body></office:document>\n' % (ODF_NS, scripts, body))


# ---- links, fields and macros -------------------------------------------------------------
write("odt-links.fodt", fodt(
    '<text:p>' + image("file://" + png_path, "f1") + image(url + "/odt.png", "f2") +
    image(os.path.relpath(png_path, out), "f3") + '</text:p>'
    '<text:section text:name="S1"><text:section-source xlink:href="file://%s" text:filter-name="Text"/>'
    '<text:p>stored section</text:p></text:section>'
    '<text:section text:name="S2"><text:section-source xlink:href="%s/section.txt" text:filter-name="Text"/>'
    '<text:p>stored section</text:p></text:section>' % (txt_path, url)))

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
     'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
     'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')


def linked_picture(rid, n):
    return ('<w:r><w:drawing><wp:inline><wp:extent cx="1440000" cy="1440000"/><wp:docPr id="%d" name="P%d"/>'
            '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
            '<pic:nvPicPr><pic:cNvPr id="%d" name="p%d"/><pic:cNvPicPr/></pic:nvPicPr>'
            '<pic:blipFill><a:blip r:link="%s"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
            '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1440000" cy="1440000"/></a:xfrm>'
            '<a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>'
            % (n, n, n, n, rid))


def field(instr, result):
    return ('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> %s </w:instrText>'
            '</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>%s</w:t></w:r>'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>' % (instr, result))


def docx(name, body, rels=""):
    zip_file(name, [
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/word/document.xml" '
         'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'),
        ("_rels/.rels",
         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
         'Target="word/document.xml"/></Relationships>'),
        ("word/_rels/document.xml.rels",
         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         + rels + '</Relationships>'),
        ("word/document.xml", body if body.startswith("<?xml") or body.startswith("<!") else
         '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body></w:document>' % (W, body)),
    ])


IMG_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
docx("docx-links.docx",
     '<w:p><w:r><w:t>Visible text</w:t></w:r></w:p><w:p>' + linked_picture("rIdA", 1) + linked_picture("rIdB", 2) +
     '</w:p>' + field('INCLUDETEXT "%s"' % txt_path, "stored include") +
     field('INCLUDEPICTURE "%s/docx-include.png" \\d' % url, "stored picture") +
     field('INCLUDEPICTURE "%s" \\d' % png_path, "stored picture"),
     '<Relationship Id="rIdA" Type="%s" Target="file://%s" TargetMode="External"/>'
     '<Relationship Id="rIdB" Type="%s" Target="%s/docx.png" TargetMode="External"/>' % (IMG_REL, png_path, IMG_REL, url))

write("rtf-links.rtf",
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Visible text\\par\n"
      "{\\field{\\*\\fldinst INCLUDEPICTURE \"%s/rtf.png\" \\\\d}{\\fldrslt stored picture}}\\par\n"
      "{\\field{\\*\\fldinst INCLUDEPICTURE \"%s\" \\\\d}{\\fldrslt stored picture}}\\par\n"
      "{\\field{\\*\\fldinst INCLUDETEXT \"%s\"}{\\fldrslt stored include}}\\par\n}\n" % (url, png_path, txt_path))

write("html-links.doc",
      '<html><head><link rel="stylesheet" href="%s/html.css"></head><body><p>Visible text</p>'
      '<img src="file://%s" width="150" height="150"><img src="%s/html.png" width="150" height="150">'
      '<img src="%s" width="150" height="150"><iframe src="file://%s"></iframe></body></html>\n'
      % (url, png_path, url, os.path.relpath(png_path, out), txt_path))

write("odp-links.fodp",
      '<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s '
      'office:mimetype="application/vnd.oasis.opendocument.presentation">%s<office:body><office:presentation>'
      '<draw:page draw:name="one"><draw:frame svg:x="1cm" svg:y="1cm" svg:width="8cm" svg:height="2cm">'
      '<draw:text-box><text:p>Visible text</text:p></draw:text-box></draw:frame>'
      '<draw:frame svg:x="1cm" svg:y="4cm" svg:width="6cm" svg:height="6cm"><draw:image xlink:href="file://%s" '
      'xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>'
      '<draw:frame svg:x="9cm" svg:y="4cm" svg:width="6cm" svg:height="6cm"><draw:image xlink:href="%s/odp.png" '
      'xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>'
      '</draw:page></office:presentation></office:body></office:document>\n' % (ODF_NS, MACRO, png_path, url))

P = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
OD_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def pptx_pic(n, rid, x):
    return ('<p:pic><p:nvPicPr><p:cNvPr id="%d" name="pic%d"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>'
            '<p:blipFill><a:blip r:link="%s"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>'
            '<p:spPr><a:xfrm><a:off x="%d" y="1500000"/><a:ext cx="2500000" cy="2500000"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>' % (n, n, rid, x))


zip_file("pptx-links.pptx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/ppt/presentation.xml" '
     'ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>'
     '<Override PartName="/ppt/slides/slide1.xml" '
     'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/></Types>'),
    ("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
     '<Relationship Id="rId1" Type="%s/officeDocument" Target="ppt/presentation.xml"/></Relationships>'
     % (PKG_REL, OD_REL)),
    ("ppt/_rels/presentation.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
     '<Relationship Id="rId2" Type="%s/slide" Target="slides/slide1.xml"/></Relationships>' % (PKG_REL, OD_REL)),
    ("ppt/presentation.xml", '<?xml version="1.0" encoding="UTF-8"?><p:presentation %s>'
     '<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
     '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>' % P),
    ("ppt/slides/_rels/slide1.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
     '<Relationship Id="rIdA" Type="%s/image" Target="file://%s" TargetMode="External"/>'
     '<Relationship Id="rIdB" Type="%s/image" Target="%s/pptx.png" TargetMode="External"/></Relationships>'
     % (PKG_REL, OD_REL, png_path, OD_REL, url)),
    ("ppt/slides/slide1.xml", '<?xml version="1.0" encoding="UTF-8"?><p:sld %s><p:cSld><p:spTree>'
     '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
     '<p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>'
     '<a:off x="500000" y="300000"/><a:ext cx="6000000" cy="800000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>'
     '</a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>Visible text</a:t></a:r></a:p></p:txBody></p:sp>'
     '%s%s</p:spTree></p:cSld></p:sld>' % (P, pptx_pic(3, "rIdA", 500000), pptx_pic(4, "rIdB", 4000000))),
])

write("ods-links.fods",
      '<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s '
      'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">%s<office:body><office:spreadsheet>'
      '<table:table table:name="One"><table:shapes>'
      '<draw:frame table:end-cell-address="One.D20" svg:x="1cm" svg:y="3cm" svg:width="5cm" svg:height="5cm">'
      '<draw:image xlink:href="file://%s" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>'
      '</table:shapes>'
      '<table:table-row><table:table-cell office:value-type="string"><text:p>Visible text</text:p></table:table-cell>'
      '</table:table-row><table:table-row>'
      '<table:table-cell table:formula="of:=WEBSERVICE(&quot;%s/ods&quot;)" office:value-type="string" '
      'office:string-value="stored web"><text:p>stored web</text:p></table:table-cell>'
      '<table:table-cell table:formula="of:=[\'file://%s\'#$Sheet1.A1]" office:value-type="string" '
      'office:string-value="stored external"><text:p>stored external</text:p></table:table-cell>'
      '</table:table-row></table:table>'
      '<table:table table:name="Linked"><table:table-source xlink:type="simple" xlink:href="file://%s" '
      'table:filter-name="Text - txt - csv (StarCalc)" table:mode="copy-all"/>'
      '<table:table-row><table:table-cell office:value-type="string"><text:p>stored sheet</text:p></table:table-cell>'
      '</table:table-row></table:table>'
      '</office:spreadsheet></office:body></office:document>\n' % (ODF_NS, MACRO, png_path, url, txt_path, txt_path))

S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
zip_file("xlsx-links.xlsx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/xl/workbook.xml" '
     'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
     '<Override PartName="/xl/worksheets/sheet1.xml" '
     'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>'),
    ("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
     '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (PKG_REL, OD_REL)),
    ("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
     '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % (PKG_REL, OD_REL)),
    ("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook %s '
     'xmlns:r="%s"><sheets><sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>' % (S, OD_REL)),
    ("xl/worksheets/sheet1.xml", '<?xml version="1.0" encoding="UTF-8"?><worksheet %s><sheetData>'
     '<row r="1"><c r="A1" t="inlineStr"><is><t>Visible text</t></is></c></row>'
     '<row r="2"><c r="A2" t="str"><f>WEBSERVICE("%s/xlsx")</f><v>stored web</v></c></row>'
     '</sheetData></worksheet>' % (S, url)),
])

# ---- bombs -----------------------------------------------------------------------------------
# Deflated runs: a part of a few hundred kilobytes that inflates to 300 MB.
run = " " * (300 << 20)
docx("zip-run.docx", '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body><w:p><w:r><w:t xml:space="preserve">'
     'Visible text%s</w:t></w:r></w:p></w:body></w:document>' % (W, run))
del run
# Deep nesting: tables in tables, ten thousand deep.
depth = 10000
docx("zip-deep.docx", "<w:p><w:r><w:t>Visible text</w:t></w:r></w:p>" +
     "<w:tbl><w:tr><w:tc>" * depth + "<w:p/>" + "</w:tc></w:tr></w:tbl>" * depth)
# Many parts: a package of twenty thousand parts beside the document.
parts = [("[Content_Types].xml",
          '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/word/document.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'),
         ("_rels/.rels",
          '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s"><Relationship Id="rId1" '
          'Type="%s/officeDocument" Target="word/document.xml"/></Relationships>' % (PKG_REL, OD_REL)),
         ("word/document.xml", '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body><w:p><w:r>'
          '<w:t>Visible text</w:t></w:r></w:p></w:body></w:document>' % W)]
parts += [("junk/%05d.xml" % i, "<x/>") for i in range(20000)]
zip_file("zip-many.docx", parts)
# An XML entity bomb, in a flat document and in a package.
laughs = '<!DOCTYPE d [<!ENTITY l0 "lol">' + "".join(
    '<!ENTITY l%d "%s">' % (i, ("&l%d;" % (i - 1)) * 10) for i in range(1, 10)) + ']>'
write("xml-laughs-flat.fodt", '<?xml version="1.0" encoding="UTF-8"?>\n' + laughs + fodt("<text:p>&l9;</text:p>", "")
      .split("\n", 1)[1])
docx("xml-laughs.docx", '<?xml version="1.0" encoding="UTF-8"?>' + laughs + '<w:document %s><w:body><w:p><w:r>'
     '<w:t>Visible text &l9;</w:t></w:r></w:p></w:body></w:document>' % W)
# Ten thousand pages.
write("pages-10000.fodt", fodt(
    "".join('<text:p text:style-name="B">page %d</text:p>' % i for i in range(2, 10001)),
    '<office:automatic-styles><style:style style:name="B" style:family="paragraph">'
    '<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>'))
# A picture that declares 100,000 x 100,000 pixels and holds a few rows.
huge = png(100000, 100000, rows=b"".join(b"\0" + b"\x80" * 300000 for _ in range(4)))
write("picture-huge.fodt", fodt(
    '<text:p><draw:frame draw:name="h" text:anchor-type="as-char" svg:width="4cm" svg:height="4cm"><draw:image>'
    '<office:binary-data>%s</office:binary-data></draw:image></draw:frame></text:p>'
    % base64.b64encode(huge).decode(), ""))
