#include "support/pdfcheck.h"

#include <cstdlib>
#include <sstream>

#include "support/tools.h"

namespace testsupport {

QpdfVerdict QpdfCheck(const std::string& pdfPath)
{
    RunResult r = Run({"qpdf", "--check", pdfPath});
    QpdfVerdict v;
    v.output = r.output;
    v.ok = r.exitCode == 0 && r.output.find("WARNING") == std::string::npos &&
           r.output.find("No syntax or stream encoding errors found") != std::string::npos;
    return v;
}

std::string QpdfStreamData(const std::string& pdfPath, int objectNumber)
{
    RunResult r = Run({"qpdf", "--show-object=" + std::to_string(objectNumber), "--filtered-stream-data",
                       pdfPath});
    return r.exitCode == 0 ? r.output : std::string();
}

std::uint32_t Picture::At(int x, int y) const
{
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (static_cast<std::uint32_t>(rgb[i]) << 16) | (static_cast<std::uint32_t>(rgb[i + 1]) << 8) | rgb[i + 2];
}

Picture RenderPage(const std::string& pdfPath, int page, int dpi)
{
    TempDir dir;
    std::string prefix = dir.file("page");
    RunResult r = Run({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                       std::to_string(page), "-aa", "no", "-aaVector", "no", "-singlefile", pdfPath, prefix});
    Picture pic;
    if (r.exitCode != 0 || !FileExists(prefix + ".ppm"))
        return pic;
    std::string data = ReadFile(prefix + ".ppm");
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> pic.width >> pic.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255)
        return Picture {};
    size_t size = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * 3;
    size_t start = static_cast<size_t>(in.tellg());
    if (data.size() < start + size)
        return Picture {};
    pic.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size));
    return pic;
}

std::string CheckXref(const std::string& bytes)
{
    size_t sx = bytes.rfind("startxref\r\n");
    if (sx == std::string::npos)
        return "no startxref";
    long xref = std::strtol(bytes.c_str() + sx + 11, nullptr, 10);
    if (xref < 0 || static_cast<size_t>(xref) >= bytes.size() || bytes.compare(static_cast<size_t>(xref), 6, "xref\r\n") != 0)
        return "startxref does not point at the xref line";
    size_t p = static_cast<size_t>(xref) + 6;
    size_t eol = bytes.find("\r\n", p);
    std::istringstream head(bytes.substr(p, eol - p));
    int first = -1, count = -1;
    head >> first >> count;
    if (first != 0 || count < 1)
        return "bad subsection header";
    p = eol + 2;
    for (int n = 0; n < count; ++n, p += 20) {
        if (p + 20 > bytes.size())
            return "xref runs past the end";
        std::string entry = bytes.substr(p, 20);
        if (entry.substr(18) != "\r\n" || entry[10] != ' ' || entry[16] != ' ')
            return "entry " + std::to_string(n) + " is not 20 bytes: " + entry;
        if (n == 0) {
            if (entry != "0000000000 65535 f\r\n")
                return "bad free head";
            continue;
        }
        if (entry.substr(11, 7) != "00000 n")
            return "entry " + std::to_string(n) + " not in use";
        long off = std::strtol(entry.substr(0, 10).c_str(), nullptr, 10);
        std::string expect = std::to_string(n) + " 0 obj\r\n";
        if (off <= 0 || static_cast<size_t>(off) + expect.size() > bytes.size() ||
            bytes.compare(static_cast<size_t>(off), expect.size(), expect) != 0)
            return "offset of object " + std::to_string(n) + " is wrong";
    }
    if (bytes.compare(p, 9, "trailer\r\n") != 0)
        return "no trailer after the table";
    std::string size = "/Size " + std::to_string(count) + "\r\n";
    if (bytes.find(size, p) == std::string::npos)
        return "/Size does not match the table";
    return "";
}

}  // namespace testsupport
