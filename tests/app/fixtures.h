// Shared helpers of the application tests: a dialog interface answered by
// the test, and small generated pictures.
#pragma once

#include <cstring>
#include <dirent.h>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "app/core/dialogs.h"
#include "app/core/jpegfile.h"
#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/bitmap.h"
#include "pdf/images/jpeg.h"
#include "support/tools.h"
#if ZANDREL_HAVE_OFFICE
#include "office/options.h"
#endif

namespace apptest {

struct Shown {
    std::string kind;  // "ask", "info", "error", "open", "save", "colour", ...
    std::string text;
    std::string caption;
};

// Records every box and dialog; questions and file dialogs take their
// answers from queues (Cancel, or no file, when a queue is empty).
class TScriptedDialogs : public zandrel::TDialogs {
public:
    std::vector<Shown> shown;
    std::deque<bool> answers;                         // AskOkCancel; Cancel when empty
    std::deque<std::optional<std::string>> files;    // file dialogs; cancelled when empty
    std::vector<std::string> proposed;                // the names the dialogs were given
    std::vector<std::string> filters;

    bool AskOkCancel(const std::string& text, const std::string& caption) override
    {
        shown.push_back({"ask", text, caption});
        if (answers.empty())
            return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowInfo(const std::string& text, const std::string& caption) override
    {
        shown.push_back({"info", text, caption});
    }
    void ShowError(const std::string& text, const std::string& caption) override
    {
        shown.push_back({"error", text, caption});
    }
    std::optional<std::string> OpenFileName(const std::string& filter, const std::string& p) override
    {
        return File("open", filter, p);
    }
    std::optional<std::string> SaveFileName(const std::string& filter, const std::string& p) override
    {
        return File("save", filter, p);
    }

    std::deque<std::vector<std::string>> fileLists;  // OpenFileNames; one file dialog when empty
    std::deque<std::optional<std::string>> folders;  // ChooseFolder; cancelled when empty
    std::vector<std::string> OpenFileNames(const std::string& filter, const std::string& p) override
    {
        if (fileLists.empty())
            return TDialogs::OpenFileNames(filter, p);
        shown.push_back({"open-many", "", ""});
        auto f = fileLists.front();
        fileLists.pop_front();
        return f;
    }
    std::optional<std::string> ChooseFolder(const std::string&) override
    {
        shown.push_back({"folder", "", ""});
        if (folders.empty())
            return std::nullopt;
        auto f = folders.front();
        folders.pop_front();
        return f;
    }

    std::deque<std::optional<std::string>> colours;  // ChooseColour; cancelled when empty
    std::optional<std::string> ChooseColour(const std::string& current) override
    {
        shown.push_back({"colour", current, ""});
        if (colours.empty())
            return std::nullopt;
        auto c = colours.front();
        colours.pop_front();
        return c;
    }

    std::deque<std::optional<std::string>> passwords;  // AskPassword; cancelled when empty
    std::optional<std::string> AskPassword(const std::string& text, const std::string& caption) override
    {
        shown.push_back({"password", text, caption});
        if (passwords.empty())
            return std::nullopt;
        auto p = passwords.front();
        passwords.pop_front();
        return p;
    }

    std::vector<std::string> Errors() const
    {
        std::vector<std::string> r;
        for (const auto& s : shown)
            if (s.kind == "error")
                r.push_back(s.text);
        return r;
    }

private:
    std::optional<std::string> File(const char* kind, const std::string& filter, const std::string& p)
    {
        shown.push_back({kind, "", ""});
        filters.push_back(filter);
        proposed.push_back(p);
        if (files.empty())
            return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

// Entries of a folder, dot files not counted.
// Runs exe with args and expects its exit status and a piece of its output
// (stdout and stderr together).
inline void ExpectRun(const std::string& exe, const std::vector<std::string>& args, int code, const std::string& says)
{
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, code) << (args.empty() ? "" : args[0]) << " " << r.output;
    EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
}

inline int EntryCount(const std::string& folder)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// A picture encoded by the program's own codec.
inline std::vector<std::uint8_t> EncodeJpeg(const QImage& img, int quality)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    pdf::TBitmap b(rgb.width(), rgb.height(), pdf::TPixelFormat::pf24bit);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(b.Row(y), rgb.constScanLine(y), b.RowBytes());
    return pdf::EncodeJPEG(b, quality);
}

// JPEG bytes decoded whole by the program's own codec.
inline QImage DecodeJpeg(const std::vector<std::uint8_t>& bytes)
{
    const pdf::TBitmap b = pdf::ToRGB24(pdf::DecodeJPEG(bytes.data(), bytes.size()));
    QImage img(b.Width(), b.Height(), QImage::Format_RGB888);
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(img.scanLine(y), b.Row(y), b.RowBytes());
    return img;
}

// A PDF file of A4 pages, each with the line "Input page N", written by
// the program's own writer.
inline void MakePdf(const std::string& path, int pages)
{
    pdf::TPDFDocument doc;
    doc.SetFileName(path);
    doc.StartDocument();
    for (int n = 1; n <= pages; ++n) {
        if (n > 1)
            doc.AddPage();
        pdf::TPDFPage* p = doc.CurrentPage();
        p->SelectFont("Helvetica", 0, 24, 0);
        p->DrawText(72, 100, 0, "Input page " + std::to_string(n));
    }
    doc.FinishDocument();
}

#if ZANDREL_HAVE_OFFICE
// Every field of two marks and properties alike.
inline void ExpectSameMarks(const office::TMarks& a, const office::TMarks& b)
{
    EXPECT_EQ(a.stamp, b.stamp);
    EXPECT_EQ(a.stampRandomColours, b.stampRandomColours);
    EXPECT_EQ(a.stampColour, b.stampColour);
    EXPECT_EQ(a.linkText, b.linkText);
    EXPECT_EQ(a.linkUrl, b.linkUrl);
    EXPECT_EQ(a.footer, b.footer);
    EXPECT_EQ(a.pageNumbers, b.pageNumbers);
    EXPECT_EQ(a.pageLines, b.pageLines);
    EXPECT_EQ(a.logo, b.logo);
    EXPECT_EQ(a.logoPosition, b.logoPosition);
    EXPECT_EQ(a.logoOpacity, b.logoOpacity);
    EXPECT_EQ(a.mode, b.mode);
}

inline void ExpectSameProperties(const office::TDocumentProperties& a, const office::TDocumentProperties& b)
{
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.author, b.author);
    EXPECT_EQ(a.subject, b.subject);
}
#endif

// A w x h JPEG picture with a diagonal gradient, written to path.
inline void MakeJpeg(const std::string& path, int w, int h, int quality = 85)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 255) / (w > 1 ? w - 1 : 1), (y * 255) / (h > 1 ? h - 1 : 1), 128));
    zandrel::WriteFileBytes(path, EncodeJpeg(img, quality));
}

}  // namespace apptest
