// The writer as an embedder meets it: the destination survives every
// failure, pages kept past their generation refuse drawing without touching
// freed memory, passwords follow the standard handler's encodings, the
// version stays as low as the file allows, and bad JPEGs never reach a file.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/doc/protection.h"
#include "pdf/images/jpeg.h"
#include "pdf/internal/access.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A finished file of our own, the one at the destination before.
std::string OldFile()
{
    // Built once, on the first call, into a function-local static; every later call returns the
    // same bytes, so each comparison is against one fixed file.
    static const std::string bytes = [] {
        TempDir dir;
        TPDFDocument doc;
        doc.SetFileName(dir.file("old.pdf"));
        doc.StartDocument();
        doc.CurrentPage()->SelectFont("Helvetica", 0, 12, 0);
        doc.CurrentPage()->DrawText(20, 20, 0, "the file that was here before");
        doc.FinishDocument();
        return ReadFile(dir.file("old.pdf"));
    }();
    return bytes;
}

// Sorted names of the folder's entries, so a temporary file left beside the destination shows up
// as an extra name.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the message of any std::exception the call throws; the fixed text marks a normal return,
// so a comparison against an expected message fails when nothing was thrown.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

bool HaveTool(const std::string& name)
{
    // command -v exits 0 only when the shell can resolve the name.
    return testsupport::Run({"sh", "-c", "command -v " + name}).exitCode == 0;
}

}  // namespace

// ---- the destination -------------------------------------------------------

TEST(WriterSafety, TheOldFileSurvivesEveryFailure)
{
    struct Case {
        const char* name;
        // Runs the document against the destination; may throw.
        std::function<void(TPDFDocument&)> run;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case ends without a finished file: by an error, by Abort, or by destroying the document
    // unfinished.
    const Case cases[] = {
        {"a NaN, then destroyed", [&](TPDFDocument& doc) {
             doc.StartDocument();
             // The exception from the NaN propagates out, and the document is destroyed while it
             // unwinds.
             doc.CurrentPage()->LineTo(nan, 10);
         }},
        {"a NaN, then aborted", [&](TPDFDocument& doc) {
             doc.StartDocument();
             try {
                 doc.CurrentPage()->MoveTo(10, nan);
             } catch (...) {
                 doc.Abort();
                 // The error is rethrown after Abort so this case still records a message.
                 throw;
             }
         }},
        {"aborted", [&](TPDFDocument& doc) {
             doc.StartDocument();
             doc.CurrentPage()->Rectangle(10, 10, 100, 100);
             doc.Abort();
         }},
        {"destroyed unfinished", [&](TPDFDocument& doc) {
             doc.StartDocument();
             doc.AddPage();
         }},
        {"FinishDocument fails", [&](TPDFDocument& doc) {
             // The cross-reference table cannot hold offsets beyond the limit.
             internal::DocumentAccess::SetOffsetLimit(doc, 2000);
             doc.StartDocument();
             for (int i = 0; i < 100; ++i)
                 doc.CurrentPage()->Rectangle(i, i, i + 50, i + 50);
             // A hundred rectangles take the content past the 2000-byte limit, so the failure
             // comes only at this last step.
             doc.FinishDocument();
         }},
        {"a password PDFDocEncoding cannot hold", [&](TPDFDocument& doc) {
             doc.SetProtectionEncryption(TPDFEncryption::RC4_128);
             doc.SetProtectionEnabled(true);
             // RC4 with 128-bit keys needs PDFDocEncoding; this UTF-8 password is expected to be
             // refused by StartDocument.
             doc.SetUserPassword("\xE6\x97\xA5\xE6\x9C\xAC");
             doc.StartDocument();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string dest = dir.file("out.pdf");
        // Each case begins with the old file in place at the destination.
        testsupport::WriteFile(dest, OldFile());
        {
            TPDFDocument doc;
            doc.SetFileName(dest);
            std::string message;
            try {
                c.run(doc);
            } catch (const std::exception& e) {
                message = e.what();
            }
            // Only these two cases abandon the document without an error, so they alone may raise
            // nothing.
            if (std::string(c.name) != "aborted" && std::string(c.name) != "destroyed unfinished") {
                EXPECT_FALSE(message.empty()) << "nothing failed";
            }
        }
        // Whatever failed, the destination keeps its old bytes and the folder holds no other file.
        EXPECT_EQ(ReadFile(dest), OldFile());
        EXPECT_EQ(FilesIn(dir.file("")), std::vector<std::string> {"out.pdf"});
    }

    // Finished, the new file takes the old one's place, and nothing else stays.
    TempDir dir;
    const std::string dest = dir.file("out.pdf");
    testsupport::WriteFile(dest, OldFile());
    TPDFDocument doc;
    doc.SetFileName(dest);
    doc.StartDocument();
    doc.CurrentPage()->Rectangle(10, 10, 100, 100);
    // The destination must stay unchanged until FinishDocument; only then may the new file take
    // its place.
    EXPECT_EQ(ReadFile(dest), OldFile());  // still the old file while writing
    doc.FinishDocument();
    EXPECT_TRUE(testsupport::QpdfCheck(dest).ok);
    EXPECT_EQ(FilesIn(dir.file("")), std::vector<std::string> {"out.pdf"});
}

TEST(WriterSafety, AFullDiskKeepsTheOldFile)
{
    // A small tmpfs when this may mount one; else a file size limit in a
    // child (the same short write, EFBIG instead of ENOSPC).
    TempDir dir;
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    // Mounting needs privilege; when it fails, the test falls back to a file size limit in a
    // forked child.
    const bool mounted = mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
    // Unmounts at scope exit, even when an assertion returns early, and only if the mount
    // succeeded.
    struct Unmount {
        bool on;
        std::string path;
        ~Unmount()
        {
            if (on)
                umount(path.c_str());
        }
    } unmount {mounted, disk};
    const std::string dest = disk + "/out.pdf";
    testsupport::WriteFile(dest, OldFile());
    auto write = [&]() -> std::string {
        TPDFDocument doc;
        doc.SetFileName(dest);
        // The whole generation runs inside MessageOf, so the document is destroyed within the
        // lambda after any error.
        return MessageOf([&] {
            doc.StartDocument();
            // Some 300 KB of noise, which Flate cannot shrink: more than the
            // disk holds.
            TBitmap noise(320, 320, TPixelFormat::pf24bit);
            // A xorshift sequence gives bytes that look random yet are the same on every run; 320
            // x 320 x 3 is 307200 bytes.
            std::uint32_t state = 2463534242u;
            for (int y = 0; y < noise.Height(); ++y)
                for (int x = 0; x < noise.Width() * 3; ++x) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    noise.Row(y)[x] = static_cast<std::uint8_t>(state);
                }
            // Flate cannot shrink this noise much, so the output outgrows 64 KB on either path.
            doc.CurrentPage()->DrawImage(doc.AddImage(noise, icFlate), 0, 0, 100, 100);
            doc.FinishDocument();
        });
    };
    if (mounted) {
        const std::string message = write();
        // The message must carry both the library's own wording and the system's error text.
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_NE(message.find("Cannot write"), std::string::npos) << message;
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGXFSZ would otherwise kill the child when a write passes the limit; with the
            // signal ignored, the write fails with EFBIG instead.
            signal(SIGXFSZ, SIG_IGN);
            // Both the soft and hard limits are 64 KB, matching the tmpfs size.
            rlimit limit {64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string message = write();
            // _exit skips the forked copy's destructors and atexit handlers, so the child reports
            // only through its status: 0 when the message names EFBIG.
            _exit(message.find("File too large") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Checked in the parent on either path: the old file survives and no other file remains.
    EXPECT_EQ(ReadFile(dest), OldFile());
    EXPECT_EQ(FilesIn(disk), std::vector<std::string> {"out.pdf"});
}

// ---- pages kept past their generation ---------------------------------------

TEST(WriterSafety, PagesKeptPastTheirGenerationRefuseDrawing)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("a.pdf"));
    doc.StartDocument();
    // The page pointer is still used after FinishDocument; every drawing call through it must be
    // refused.
    TPDFPage* finished = doc.CurrentPage();
    finished->SelectFont("Helvetica", 0, 12, 0);
    finished->DrawText(10, 10, 0, "in text");  // a text object left open
    doc.FinishDocument();
    const std::string written = ReadFile(dir.file("a.pdf"));
    // Each call must throw the same message, including the one that restores state before drawing
    // a line.
    for (const auto& draw : std::vector<std::function<void()>> {
             [&] { finished->Rectangle(1, 1, 20, 20); },
             [&] { finished->DrawText(1, 1, 0, "late"); },
             [&] { finished->SetDash({3, 2}); },
             [&] { finished->RestoreState(); finished->LineTo(5, 5); },
         })
        EXPECT_EQ(MessageOf(draw), "The page is in the file already and cannot change");
    EXPECT_EQ(finished->PageWidth(), 595);  // measuring stays allowed

    // Aborted: the pages will never be in a file.
    doc.SetFileName(dir.file("b.pdf"));
    // The same document object starts a second generation.
    doc.StartDocument();
    TPDFPage* aborted = doc.CurrentPage();
    doc.AddPage();
    doc.Abort();
    // A page from an aborted generation gives a different message than a page already written.
    EXPECT_EQ(MessageOf([&] { aborted->Ellipse(1, 1, 20, 20); }), "Generation PDF file not activated");

    // A later generation of the same document leaves both as they were.
    doc.SetFileName(dir.file("c.pdf"));
    // A third generation must leave both kept pages as they were, each with its own refusal.
    doc.StartDocument();
    EXPECT_EQ(MessageOf([&] { finished->MoveTo(1, 1); }), "The page is in the file already and cannot change");
    EXPECT_EQ(MessageOf([&] { aborted->MoveTo(1, 1); }), "Generation PDF file not activated");
    doc.FinishDocument();
    // The later generations leave the first file byte for byte unchanged.
    EXPECT_EQ(ReadFile(dir.file("a.pdf")), written);
}

TEST(WriterSafety, PagesKeptPastTheirGenerationAreCleanUnderValgrind)
{
    // The test above in a child under valgrind: any read or write of freed
    // memory fails it. (GoogleTest's own start-up prints padding bytes of
    // parameter structs, which valgrind reports as uninitialised: not ours,
    // so the verdict is on invalid accesses, not on valgrind's exit code.)
    if (std::getenv("ZANDREL_UNDER_VALGRIND"))
        GTEST_SKIP() << "already under valgrind";
    if (!HaveTool("valgrind"))
        GTEST_SKIP() << "valgrind is not installed (scripts/install-deps installs it)";
    char self[4096] = {};
    // readlink does not add a terminator, so the length is used explicitly and the buffer keeps
    // one spare byte.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // env sets the marker for the child, and the filter runs only the drawing test above.
    const auto r = testsupport::Run(
        {"env", "ZANDREL_UNDER_VALGRIND=1", "valgrind", "--leak-check=no", "-q",
         std::string(self, static_cast<size_t>(n)), "--gtest_filter=WriterSafety.PagesKeptPastTheirGenerationRefuseDrawing"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // valgrind's reports of bad accesses and freed blocks contain these phrases, so their absence
    // is the verdict.
    EXPECT_EQ(r.output.find("Invalid read"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Invalid write"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("free'd"), std::string::npos) << r.output;
    // Confirms the filtered test actually ran and passed.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// ---- passwords ----------------------------------------------------------------

TEST(WriterSafety, PasswordsWithAccentsOpenInEveryReader)
{
    if (!HaveTool("mutool"))
        GTEST_SKIP() << "mutool is not installed (scripts/install-deps installs mupdf-tools)";
    TempDir dir;
    const char* const passwords[] = {"caf\xC3\xA9", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9"};
    const TPDFEncryption methods[] = {TPDFEncryption::RC4_40, TPDFEncryption::RC4_128, TPDFEncryption::AES128,
                                      TPDFEncryption::AES256};
    // Every method is tried with every password; the owner password is derived from the user
    // password.
    for (const TPDFEncryption method : methods)
        for (const std::string user : passwords) {
            const std::string owner = "\xC3\x96wn\xC3\xA9r " + user;
            SCOPED_TRACE(std::string(EncryptionName(method)) + " " + user);
            const std::string path = dir.file("locked.pdf");
            {
                TPDFDocument doc;
                TProtection protection;
                protection.enabled = true;
                protection.encryption = method;
                protection.userPassword = user;
                protection.ownerPassword = owner;
                ApplyProtection(doc, protection);
                doc.SetFileName(path);
                doc.StartDocument();
                doc.CurrentPage()->SelectFont("Helvetica", 0, 14, 0);
                doc.CurrentPage()->DrawText(40, 40, 0, "Sesame opens");
                doc.FinishDocument();
            }
            // Both the user and the owner password must open the file in qpdf, mutool and
            // pdftotext.
            for (const std::string& password : {user, owner}) {
                const auto qpdf = testsupport::Run({"qpdf", "--check", "--password=" + password, path});
                EXPECT_EQ(qpdf.exitCode, 0) << password << "\n" << qpdf.output;
                const auto mutool = testsupport::Run({"mutool", "info", "-p", password, path});
                EXPECT_EQ(mutool.exitCode, 0) << password << "\n" << mutool.output;
                EXPECT_EQ(mutool.output.find("cannot authenticate"), std::string::npos) << mutool.output;
                // poppler takes the password's bytes as they come: for RC4 and
                // AES-128 the PDFDocEncoding bytes the standard stores.
                const std::string bytes =
                    method == TPDFEncryption::AES256 ? password : PasswordToPdfDocEncoding(password);
                const auto text =
                    testsupport::Run({"pdftotext", password == user ? "-upw" : "-opw", bytes, path, "-"});
                EXPECT_NE(text.output.find("Sesame opens"), std::string::npos) << password << "\n" << text.output;
            }
            // And a wrong one does not open it.
            EXPECT_NE(testsupport::Run({"qpdf", "--check", "--password=cafe", path}).exitCode, 0);
            EXPECT_NE(testsupport::Run({"mutool", "info", "-p", "cafe", path}).output.find("cannot authenticate"),
                      std::string::npos);
        }
}

TEST(WriterSafety, PasswordEncodings)
{
    // Revisions 2 to 4: PDFDocEncoding, one byte a character.
    EXPECT_EQ(PasswordToPdfDocEncoding("caf\xC3\xA9"), "caf\xE9");
    // PDFDocEncoding places these differently from WinAnsi: the bullet is 0x80 here, while the
    // WinAnsi table maps U+2022 to 0x95.
    EXPECT_EQ(PasswordToPdfDocEncoding("\xE2\x82\xAC\xE2\x80\xA2"), "\xA0\x80");  // euro, bullet
    EXPECT_EQ(PasswordToPdfDocEncoding("\xC5\x81\xC5\x93"), "\x95\x9C");          // L with stroke, oe
    const std::string refused = MessageOf([] { PasswordToPdfDocEncoding("ok\xE6\x97\xA5"); });
    // The refusal names the code point and the encoding that cannot hold it.
    EXPECT_NE(refused.find("U+65E5"), std::string::npos) << refused;
    EXPECT_NE(refused.find("PDFDocEncoding"), std::string::npos) << refused;
    // The soft hyphen, which SASLprep drops, has no PDFDocEncoding byte and is refused.
    EXPECT_NE(MessageOf([] { PasswordToPdfDocEncoding("\xC2\xAD"); }).find("U+00AD"), std::string::npos);
    // A lone 0xFF is invalid UTF-8 and is reported as such rather than as an unmapped character.
    EXPECT_NE(MessageOf([] { PasswordToPdfDocEncoding("a\xFF"); }).find("not UTF-8"), std::string::npos);

    // Revision 6: SASLprep. Composed and decomposed forms agree, a
    // non-ASCII space becomes a space, a soft hyphen goes, controls are
    // refused.
    EXPECT_EQ(PasswordSaslPrep("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_EQ(PasswordSaslPrep("a\xC2\xA0" "b"), "a b");
    EXPECT_EQ(PasswordSaslPrep("so\xC2\xAD" "ft"), "soft");
    EXPECT_EQ(PasswordSaslPrep("\xEF\xBC\xA1"), "A");  // fullwidth A, by NFKC
    EXPECT_NE(MessageOf([] { PasswordSaslPrep("bell\x07"); }).find("SASLprep"), std::string::npos);
    // A malformed sequence is rejected as invalid UTF-8 before any normalisation.
    EXPECT_NE(MessageOf([] { PasswordSaslPrep("a\xC0\x80"); }).find("not UTF-8"), std::string::npos);
}

// ---- the version -------------------------------------------------------------

TEST(WriterSafety, OnlyTheProtectionWrittenRaisesTheVersion)
{
    TempDir dir;
    struct Case {
        const char* name;
        bool enabled;
        TPDFEncryption method;
        bool transparency;  // the picture conversion sets 1.4 for soft masks
        const char* header;
    };
    // The expected headers show that the higher version wins: AES-128 with a 1.4 request gives
    // 1.6, while a disabled AES-256 setting leaves 1.3.
    const Case cases[] = {
        {"plain", false, TPDFEncryption::AES256, false, "%PDF-1.3"},
        {"plain, transparency", false, TPDFEncryption::AES256, true, "%PDF-1.4"},
        {"RC4-40", true, TPDFEncryption::RC4_40, false, "%PDF-1.3"},
        {"RC4-128", true, TPDFEncryption::RC4_128, false, "%PDF-1.4"},
        {"AES-128", true, TPDFEncryption::AES128, true, "%PDF-1.6"},
        {"AES-256", true, TPDFEncryption::AES256, false, "%PDF-2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFDocument doc;
        if (c.transparency)
            doc.SetVersion(v14);
        TProtection protection;
        protection.enabled = c.enabled;
        protection.encryption = c.method;
        protection.userPassword = "u";
        ApplyProtection(doc, protection);
        // ApplyProtection must carry the enabled flag through as given.
        EXPECT_EQ(doc.ProtectionEnabled(), c.enabled);
        const std::string path = dir.file("v.pdf");
        doc.SetFileName(path);
        doc.StartDocument();
        doc.FinishDocument();
        // The first eight bytes are the header, for example %PDF-1.4.
        EXPECT_EQ(ReadFile(path).substr(0, 8), c.header);
        // qpdf must open both the plain and the protected files with password u.
        const auto check = testsupport::Run({"qpdf", "--check", "--password=u", path});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// ---- the embedder's view ---------------------------------------------------------

TEST(WriterSafety, SetDashTakesABracedList)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("d.pdf"));
    doc.StartDocument();
    doc.CurrentPage()->SetDash({3, 2});
    doc.CurrentPage()->LineTo(100, 100);
    doc.CurrentPage()->Stroke();
    // The second argument is the phase, written after the array.
    doc.CurrentPage()->SetDash({6, 1.5}, 2);
    doc.CurrentPage()->LineTo(10, 100);
    doc.CurrentPage()->Stroke();
    // The string form must produce the same operator text as the list form.
    doc.CurrentPage()->SetDash("[1 1] 0");
    doc.CurrentPage()->LineTo(10, 10);
    doc.CurrentPage()->Stroke();
    doc.FinishDocument();
    const std::string bytes = ReadFile(dir.file("d.pdf"));
    EXPECT_NE(bytes.find("[3 2] 0 d"), std::string::npos);
    EXPECT_NE(bytes.find("[6 1.5] 2 d"), std::string::npos);
    EXPECT_NE(bytes.find("[1 1] 0 d"), std::string::npos);
}

TEST(WriterSafety, APublicHeaderAtCxx17NamesCxx20)
{
    TempDir dir;
    const std::string source = dir.file("old.cpp");
    testsupport::WriteFile(source, "#include \"pdf/document.h\"\nint main() { return 0; }\n");
    // -fsyntax-only parses without output; ZANDREL_SOURCE_DIR is a string-literal macro joined to
    // -I as the include root.
    const auto old = testsupport::Run({"c++", "-std=c++17", "-fsyntax-only", "-I" ZANDREL_SOURCE_DIR, source});
    EXPECT_NE(old.exitCode, 0);
    EXPECT_NE(old.output.find("needs C++20"), std::string::npos) << old.output.substr(0, 2000);
    // The message comes first, before anything deep inside a header.
    EXPECT_LT(old.output.find("error"), old.output.find("needs C++20") + 1) << old.output.substr(0, 2000);
    const auto current = testsupport::Run({"c++", "-std=c++20", "-fsyntax-only", "-I" ZANDREL_SOURCE_DIR, source});
    EXPECT_EQ(current.exitCode, 0) << current.output.substr(0, 2000);
}

// ---- JPEG checked before embedding -----------------------------------------------

TEST(WriterSafety, ACutOrDamagedJpegIsRefused)
{
    TBitmap picture(64, 48, TPixelFormat::pf24bit);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            picture.Row(y)[x] = static_cast<std::uint8_t>(x * 3 + y * 5);
    // The whole, valid JPEG from which the damaged cases are cut.
    const std::vector<std::uint8_t> whole = EncodeJPEG(picture, 80);
    // The end of the headers: just past the start-of-scan segment.
    size_t sos = 2;
    while (!(whole[sos] == 0xFF && whole[sos + 1] == 0xDA))
        sos += 2 + (size_t(whole[sos + 2]) << 8 | whole[sos + 3]);
    // dataStart is the first byte of scan data after the start-of-scan header.
    const size_t dataStart = sos + 2 + (size_t(whole[sos + 2]) << 8 | whole[sos + 3]);
    std::vector<std::uint8_t> bad_length = whole;
    // Byte 4 is the high byte of the first segment's length, so the claimed length becomes at
    // least 0xFF00.
    bad_length[4] = 0xFF;  // the first segment claims more than the file holds
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"cut after its headers", {whole.begin(), whole.begin() + std::ptrdiff_t(dataStart + 10)}, "cut short"},
        {"cut before its end marker", {whole.begin(), whole.end() - 2}, "cut short"},
        {"a segment past the end", bad_length, "past the end"},
    };
    TempDir dir;
    const std::string dest = dir.file("j.pdf");
    testsupport::WriteFile(dest, OldFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFDocument doc;
        doc.SetFileName(dest);
        doc.StartDocument();
        const std::string path = dir.file("cut.jpg");
        testsupport::WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
        const std::string message = MessageOf([&] { doc.AddImageFile(path, icJpeg); });
        EXPECT_NE(message.find("Damaged JPEG"), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // A refused JPEG must leave no entry in the document's image list.
        EXPECT_EQ(doc.Images().Count(), 0);
        // The lower-level parser refuses the same bytes.
        EXPECT_THROW(TJPEGImage::FromBytes(c.bytes), pdf::Error);
    }
    // The unfinished documents of the loop leave the old file in place.
    EXPECT_EQ(ReadFile(dest), OldFile());
    // The whole file goes in as it is, and qpdf finds nothing wrong.
    TPDFDocument doc;
    doc.SetFileName(dest);
    doc.StartDocument();
    doc.CurrentPage()->DrawImage(doc.AddImage(TJPEGImage::FromBytes(whole), icJpeg), 0, 0, 64, 48);
    doc.FinishDocument();
    const auto verdict = testsupport::QpdfCheck(dest);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    const std::string bytes = ReadFile(dest);
    // The JPEG bytes appear unchanged inside the PDF, so the whole file is embedded without
    // re-encoding.
    EXPECT_NE(bytes.find(std::string(whole.begin(), whole.end())), std::string::npos);
}
