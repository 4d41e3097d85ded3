// Outside checks of produced PDF files: qpdf's verdict, the sanitizer's on
// every embedded font program, poppler's rendering, and a reading of the
// cross-reference table that proves every offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// qpdf --check, then every embedded TrueType or OpenType program through
// ots-sanitize exactly as stored (no repair first); ok only when qpdf exits 0
// and prints no warning and the sanitizer accepts every program.
struct QpdfVerdict {
    bool ok = false;
    std::string output;
    int programs = 0;  // font programs the sanitizer accepted
};
QpdfVerdict QpdfCheck(const std::string& pdfPath, const std::string& password = "");

// The sanitizer's verdict on every font program of a file: "" when each one
// passes (their count in *programs), else what failed. Type 1 programs and
// bare CFF are not OpenType files and are left to qpdf's check.
std::string CheckFontPrograms(const std::string& pdfPath, const std::string& password, int* programs);

// Every file ending in .pdf under folder that starts like a PDF and was not
// already passed by QpdfCheck unchanged gets QpdfCheck; returns one line per
// failing file. Files that need a password are left to the tests that know it.
std::string CheckPdfsIn(const std::string& folder);

// The decoded data of a stream object, through qpdf.
std::string QpdfStreamData(const std::string& pdfPath, int objectNumber);

// The bytes of the file as qpdf rewrites it with every object out of its
// object stream and every Flate stream decoded (images keep their coding),
// so that names, strings and content operators can be searched as text;
// empty when qpdf fails. Dictionaries come in qpdf's spacing
// ("/MediaBox [ 0 0 595 842 ]").
std::string ExpandedPdf(const std::string& pdfPath);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top-down
    std::uint32_t At(int x, int y) const;  // 0xRRGGBB
};

// Renders one page (1-based) with pdftoppm at the given resolution without
// anti-aliasing; an empty picture when pdftoppm fails.
Picture RenderPage(const std::string& pdfPath, int page, int dpi);
// The same with different horizontal and vertical resolutions, to measure
// a thin shape finely across its thin side.
Picture RenderPage(const std::string& pdfPath, int page, int dpiX, int dpiY);
// Renders one page to exactly w x h pixels, antialiased as a viewer shows it.
Picture RenderPageToSize(const std::string& pdfPath, int page, int w, int h);

// Checks the cross-reference table against the bytes: every entry 20 bytes,
// every offset at "N 0 obj", startxref at "xref". Returns "" when all is
// right, else what is wrong.
std::string CheckXref(const std::string& bytes);

// A one-page PDF written by hand, independent of the writer, that draws one
// image over a w x h page: imageDict is the image's dictionary without
// /Length ("<< ... >>"), data its stream. For reading images back through
// poppler.
std::string OnePageImagePdf(int w, int h, const std::string& imageDict, const std::vector<uint8_t>& data);

// The same with a content stream of one's own over a w x h point page, its
// resources /F1 (Helvetica), /GS1 (fill and stroke at half opacity) and,
// when imageDict is given, the image /Im0.
std::string OnePageContentPdf(double w, double h, const std::string& content, const std::string& imageDict = "",
                              const std::vector<uint8_t>& data = {});

}  // namespace testsupport
