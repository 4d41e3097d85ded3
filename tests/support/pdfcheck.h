// Outside checks of produced PDF files: qpdf's verdict, poppler's rendering,
// and a reading of the cross-reference table that proves every offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// qpdf --check; ok only when qpdf exits 0 and prints no warning.
struct QpdfVerdict {
    bool ok = false;
    std::string output;
};
QpdfVerdict QpdfCheck(const std::string& pdfPath);

// The decoded data of a stream object, through qpdf.
std::string QpdfStreamData(const std::string& pdfPath, int objectNumber);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top-down
    std::uint32_t At(int x, int y) const;  // 0xRRGGBB
};

// Renders one page (1-based) with pdftoppm at the given resolution without
// anti-aliasing; an empty picture when pdftoppm fails.
Picture RenderPage(const std::string& pdfPath, int page, int dpi);

// Checks the cross-reference table against the bytes: every entry 20 bytes,
// every offset at "N 0 obj", startxref at "xref". Returns "" when all is
// right, else what is wrong.
std::string CheckXref(const std::string& bytes);

}  // namespace testsupport
