/*
 * Drives qpdf, ots-sanitize and pdftoppm to judge and inspect the PDFs the tests write, and builds
 * small PDFs by hand. QpdfCheck passes a file only when qpdf's check is clean and every embedded
 * TrueType or OpenType program passes ots-sanitize. It then records the file's size and time, so
 * CheckPdfsIn, which sweeps a folder, skips files unchanged since they passed. RenderPage and
 * RenderPageToSize share one pdftoppm call whose binary PPM is read back into a Picture.
 */
#include "support/pdfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "support/tools.h"

namespace testsupport {

namespace {

// Files QpdfCheck passed, by path, with the size and time they had then.
using Stamp = std::pair<std::uintmax_t, std::filesystem::file_time_type>;
// A function-local static, so the record is built on first use and lasts for the whole test
// process.
std::map<std::string, Stamp>& Passed()
{
    static std::map<std::string, Stamp> passed;
    return passed;
}

bool StampOf(const std::string& path, Stamp& stamp)
{
    // Each query has its own error code, so a failure of either is noticed; on false the stamp
    // must not be used.
    std::error_code ec1, ec2;
    stamp = {std::filesystem::file_size(path, ec1), std::filesystem::last_write_time(path, ec2)};
    return !ec1 && !ec2;
}

// Puts the password right after the program name: {"qpdf", "--check", f} with password x becomes
// {"qpdf", "--password=x", "--check", f}. An empty password leaves argv as it is.
std::vector<std::string> WithPassword(std::vector<std::string> argv, const std::string& password)
{
    if (!password.empty())
        argv.insert(argv.begin() + 1, "--password=" + password);
    return argv;
}

}  // namespace

QpdfVerdict QpdfCheck(const std::string& pdfPath, const std::string& password)
{
    RunResult r = Run(WithPassword({"qpdf", "--check", pdfPath}, password));
    QpdfVerdict v;
    v.output = r.output;
    // Exit code 0 is not enough on its own: any WARNING text, or a missing success line, fails the
    // check.
    v.ok = r.exitCode == 0 && r.output.find("WARNING") == std::string::npos &&
           r.output.find("No syntax or stream encoding errors found") != std::string::npos;
    if (!v.ok)
        return v;
    // Font programs are checked only once the file itself has passed, and their failures are
    // appended to qpdf's output.
    const std::string programs = CheckFontPrograms(pdfPath, password, &v.programs);
    if (!programs.empty()) {
        v.ok = false;
        v.output += programs;
        return v;
    }
    Stamp stamp;
    // The stamp is recorded only after a full pass, under the same absolute, normalized path that
    // CheckPdfsIn looks up. If the file's size or time cannot be read, nothing is recorded.
    if (StampOf(pdfPath, stamp))
        Passed()[std::filesystem::absolute(pdfPath).lexically_normal().string()] = stamp;
    return v;
}

std::string CheckFontPrograms(const std::string& pdfPath, const std::string& password, int* programs)
{
    *programs = 0;
    // Dictionary keys are never encrypted or compressed outside object
    // streams: a file that names neither holds no program.
    const std::string bytes = ReadFile(pdfPath);
    if (bytes.find("/FontFile") == std::string::npos && bytes.find("/ObjStm") == std::string::npos)
        return "";
    RunResult json = Run(WithPassword({"qpdf", "--json", "--json-key=qpdf", "--json-stream-data=none", pdfPath},
                                      password));
    if (json.exitCode != 0)
        return "qpdf --json failed: " + json.output;
    std::set<std::tuple<std::string, int, int>> refs;
    // Matches references in qpdf's JSON such as "/FontFile2": "12 0 R". Group 1 is empty, 2 or 3,
    // and the set drops duplicates when several fonts share one program.
    const std::regex ref("\"/FontFile([23]?)\": \"(\\d+) (\\d+) R\"");
    for (std::sregex_iterator it(json.output.begin(), json.output.end(), ref), end; it != end; ++it)
        refs.insert({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str())});
    if (refs.empty())
        return "";
    // A missing checker is reported as a failure, not passed silently.
    if (!HaveTool("ots-sanitize"))
        return "ots-sanitize is not installed (scripts/install-deps installs it)\n";
    TempDir dir;
    std::string failures;
    for (const auto& [kind, number, generation] : refs) {
        const std::string object = std::to_string(number) + "," + std::to_string(generation);
        const std::string what = "/FontFile" + kind + " " + std::to_string(number) + " " +
                                 std::to_string(generation) + " R";
        // Plain /FontFile programs are skipped.
        if (kind.empty())
            continue;
        // A /FontFile3 stream is checked only when its dictionary says /Subtype /OpenType.
        if (kind == "3") {
            RunResult dict = Run(WithPassword({"qpdf", "--show-object=" + object, pdfPath}, password));
            if (dict.output.find("/Subtype /OpenType") == std::string::npos)
                continue;
        }
        RunResult data = Run(WithPassword({"qpdf", "--show-object=" + object, "--filtered-stream-data", pdfPath},
                                          password));
        if (data.exitCode != 0) {
            failures += what + ": qpdf cannot decode it: " + data.output + "\n";
            continue;
        }
        const std::string program = dir.file(std::to_string(number) + ".ttf");
        WriteFile(program, data.output);
        RunResult ots = Run({"ots-sanitize", program});
        // Programs that pass are counted into *programs. Failures are collected rather than
        // returned at once, so one bad program does not hide the others.
        if (ots.exitCode != 0)
            failures += what + " fails ots-sanitize: " + ots.output + "\n";
        else
            ++*programs;
    }
    return failures;
}

std::string CheckPdfsIn(const std::string& folder)
{
    std::string failures;
    std::error_code ec;
    // Because an error code is used, the walk ends on the first error instead of throwing, and the
    // failures found so far are returned.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".pdf" || !it->is_regular_file())
            continue;
        const std::string path = std::filesystem::absolute(it->path()).lexically_normal().string();
        Stamp stamp;
        auto passed = Passed().find(path);
        // Skips files whose size or time cannot be read, and files whose stamp equals the one
        // recorded when they passed; any change in size or time gets them checked again.
        if (!StampOf(path, stamp) || (passed != Passed().end() && passed->second == stamp))
            continue;
        // Stand-ins a test wrote to see they are left alone are not PDFs.
        if (ReadFile(path).compare(0, 5, "%PDF-") != 0)
            continue;
        const QpdfVerdict v = QpdfCheck(path);
        // QpdfCheck runs without a password here, so encrypted files that fail only on the
        // password are not reported.
        if (!v.ok && v.output.find("invalid password") == std::string::npos)
            failures += path + ":\n" + v.output + "\n";
    }
    return failures;
}

std::string QpdfStreamData(const std::string& pdfPath, int objectNumber)
{
    RunResult r = Run({"qpdf", "--show-object=" + std::to_string(objectNumber), "--filtered-stream-data",
                       pdfPath});
    // An empty string stands for failure, so a failure cannot be told apart from an empty stream.
    return r.exitCode == 0 ? r.output : std::string();
}

std::string ExpandedPdf(const std::string& pdfPath)
{
    TempDir dir;
    const std::string out = dir.file("expanded.pdf");
    // Rewrites the file with object streams off and streams decoded, so a test can search the
    // plain bytes; returns an empty string on failure.
    RunResult r = Run({"qpdf", "--object-streams=disable", "--stream-data=uncompress", "--decode-level=generalized",
                       pdfPath, out});
    return r.exitCode == 0 ? ReadFile(out) : std::string();
}

std::uint32_t Picture::At(int x, int y) const
{
    // Pixels are 3 bytes each, row after row. At x 2, y 1 in a picture 4 pixels wide, the red byte
    // is at (1*4+2)*3 = 18. x and y must lie inside the picture.
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (static_cast<std::uint32_t>(rgb[i]) << 16) | (static_cast<std::uint32_t>(rgb[i + 1]) << 8) | rgb[i + 2];
}

Picture RenderPage(const std::string& pdfPath, int page, int dpi)
{
    return RenderPage(pdfPath, page, dpi, dpi);
}

namespace {

Picture RenderWith(const std::string& pdfPath, int page, std::vector<std::string> how)
{
    TempDir dir;
    std::string prefix = dir.file("page");
    // Using the same page for -f and -l, together with -singlefile, makes pdftoppm write exactly
    // prefix.ppm rather than numbered files.
    std::vector<std::string> args = {"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page),
                                     "-singlefile"};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(pdfPath);
    args.push_back(prefix);
    RunResult r = Run(args);
    Picture pic;
    if (r.exitCode != 0 || !FileExists(prefix + ".ppm"))
        return pic;
    std::string data = ReadFile(prefix + ".ppm");
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> pic.width >> pic.height >> maxval;
    // Skips the single whitespace byte that ends the PPM header, so tellg lands on the first pixel
    // byte.
    in.get();
    // Only binary 8-bit PPM is read. Any other header, or data shorter than width*height*3,
    // returns an empty Picture.
    if (magic != "P6" || maxval != 255)
        return Picture {};
    size_t size = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * 3;
    size_t start = static_cast<size_t>(in.tellg());
    if (data.size() < start + size)
        return Picture {};
    pic.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size));
    return pic;
}

}  // namespace

Picture RenderPage(const std::string& pdfPath, int page, int dpiX, int dpiY)
{
    // Antialiasing is off, so edge pixels keep the drawn colours instead of blends.
    return RenderWith(pdfPath, page,
                      {"-rx", std::to_string(dpiX), "-ry", std::to_string(dpiY), "-aa", "no", "-aaVector", "no"});
}

Picture RenderPageToSize(const std::string& pdfPath, int page, int w, int h)
{
    // Scales to an exact pixel size and keeps pdftoppm's default antialiasing.
    return RenderWith(pdfPath, page, {"-scale-to-x", std::to_string(w), "-scale-to-y", std::to_string(h)});
}

// Checks a file whose cross-reference table uses CRLF lines: one subsection starting at 0, 20-byte
// entries, every in-use entry with generation 0 pointing at "N 0 obj", the trailer right after the
// table, and a matching /Size. Returns the first problem found, or an empty string.
std::string CheckXref(const std::string& bytes)
{
    size_t sx = bytes.rfind("startxref\r\n");
    if (sx == std::string::npos)
        return "no startxref";
    // 11 is the length of "startxref\r\n", so strtol reads the offset that follows it.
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
    // Entry n begins 20*n bytes after the subsection line. A count of 7 means the free head plus
    // objects 1 to 6, and it requires /Size 7.
    for (int n = 0; n < count; ++n, p += 20) {
        if (p + 20 > bytes.size())
            return "xref runs past the end";
        std::string entry = bytes.substr(p, 20);
        // Bytes 0 to 9 are the offset, 11 to 15 the generation and 17 the type, so spaces must sit
        // at 10 and 16 and CRLF at 18.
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
    // The value must be followed by CRLF, so /Size 70 does not match a count of 7.
    if (bytes.find(size, p) == std::string::npos)
        return "/Size does not match the table";
    return "";
}

std::string OnePageImagePdf(int w, int h, const std::string& imageDict, const std::vector<std::uint8_t>& data)
{
    // The cm maps the unit square onto the whole w by h page, so the image fills it.
    return OnePageContentPdf(w, h, "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q",
                             imageDict, data);
}

std::string OnePageContentPdf(double w, double h, const std::string& content, const std::string& imageDict,
                              const std::vector<std::uint8_t>& data)
{
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", w, h);
    // Objects are numbered by position from 1: catalog, pages, page, a Helvetica font as /F1, a
    // half-opacity graphics state as /GS1, and the content stream as 6. An image becomes object 7.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box +
            " /Resources << /Font << /F1 4 0 R >> /ExtGState << /GS1 5 0 R >>" +
            (imageDict.empty() ? "" : " /XObject << /Im0 7 0 R >>") + " >> /Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /ExtGState /ca 0.5 /CA 0.5 >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    if (!imageDict.empty())
        objects.push_back(imageDict.substr(0, imageDict.size() - 2) + " /Length " + std::to_string(data.size()) +
                          " >>\nstream\n" + std::string(data.begin(), data.end()) + "\nendstream");
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object's offset is recorded before the object is written, for its xref entry.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // A ten-digit offset, with a space before the LF, keeps each entry at 20 bytes.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    // startxref holds the byte offset of the xref keyword saved above.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace testsupport
