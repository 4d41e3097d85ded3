// The AES revisions of the standard security handler, checked by the readers
// that have to open them: qpdf, poppler and mutool.
#include <gtest/gtest.h>

#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/fontlayer.h"
#include "pdf/images/bitmap.h"
#include "pdf/security/aes.h"
#include "pdf/security/security.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// One page with every kind of encrypted data: the content stream, the
// information strings, an outline title, a link's address, an image and a
// TrueType font's streams.
void WritePage(const std::string& path, bool protect, TPDFEncryption method)
{
    // Written the same way with and without protection, so that the plain file can serve as the
    // reference for pixels and text.
    TPDFDocument doc;
    doc.SetFileName(path);
    doc.SetCompression(ctFlate);
    if (protect) {
        // The method is chosen before protection is enabled; enabling it is what raises the file's
        // version (see the last test).
        doc.SetProtectionEncryption(method);
        doc.SetProtectionEnabled(true);
        doc.SetUserPassword("user");
        doc.SetOwnerPassword("owner");
        // Printing and copying allowed; the first test expects qpdf to show every modify
        // permission as not allowed.
        doc.SetProtectionOptions({TPDFCriptoOption::coPrint, TPDFCriptoOption::coCopyInformation});
    }
    doc.DocumentInfo().Title = "Secret title";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Helvetica", 0, 24, 0);
    page->DrawText(40, 40, 0, "Secret text http://example.com");
    // The wide text is drawn only where the font is installed. The plain and encrypted files are
    // written on the same machine, so the pixel comparison still holds.
    if (!ListTrueTypeFaces("Liberation Sans").empty()) {
        page->SelectFont("Liberation Sans", 0, 24, 0);
        page->DrawWideText(40, 100, 0, u"Wide \u00C5ngstr\u00F6m");
    }
    // An 8 x 8 checkerboard of red and blue.
    TBitmap bmp(8, 8, TPixelFormat::pf24bit);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            bmp.SetPixel(x, y, (x + y) % 2 ? 0xFF0000 : 0x0000FF);
    doc.AddImage(bmp, icFlate);
    page->DrawImage(0, 40, 200, 160, 160, 0);
    doc.Outlines().Add(nullptr, "Secret outline");
    doc.FinishDocument();
}

}  // namespace

TEST(Aes, FilesOpenInEveryReaderWithTheirPasswordsOnly)
{
    // Any one missing tool skips the whole test.
    for (const char* tool : {"qpdf", "pdftoppm", "pdftotext", "mutool"})
        if (!testsupport::HaveTool(tool))
            GTEST_SKIP() << "needs " << tool;
    TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    // The method argument has no effect here, since protection is off.
    WritePage(plain, false, TPDFEncryption::AES256);
    // With -singlefile, pdftoppm writes the given stem plus ".ppm", which is read back as
    // plain.ppm below.
    auto plainPixels = testsupport::Run({"pdftoppm", "-r", "40", "-singlefile", plain, dir.file("plain")});
    ASSERT_EQ(plainPixels.exitCode, 0) << plainPixels.output;
    // The file's header, the revision line and the cipher name as qpdf prints them.
    struct Case {
        TPDFEncryption method;
        const char* version;
        const char* revision;
        const char* cipher;
    } cases[] = {
        {TPDFEncryption::AES128, "%PDF-1.6", "R = 4", "AESv2"},
        {TPDFEncryption::AES256, "%PDF-2.0", "R = 6", "AESv3"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.cipher) + ".pdf");
        WritePage(path, true, c.method);
        const std::string bytes = ReadFile(path);
        EXPECT_TRUE(bytes.starts_with(c.version)) << bytes.substr(0, 10);
        // No "Secret" appears anywhere in the raw bytes: the text, title and outline are all
        // unreadable without decryption.
        EXPECT_EQ(bytes.find("Secret"), std::string::npos) << c.cipher;
        EXPECT_EQ(testsupport::CheckXref(bytes), "");

        auto check = testsupport::Run({"qpdf", "--check", "--password=user", path});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        // A wrong password and no password must both fail: without one, qpdf tries the empty user
        // password, which is not "user".
        EXPECT_NE(testsupport::Run({"qpdf", "--check", "--password=wrong", path}).exitCode, 0) << c.cipher;
        EXPECT_NE(testsupport::Run({"qpdf", "--check", path}).exitCode, 0) << c.cipher;

        // The method and revision, and the permissions as given. Revision 4
        // lets the owner recover the user password; revision 6 does not.
        auto shown = testsupport::Run({"qpdf", "--show-encryption", "--password=owner", path});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        for (const std::string& line : {std::string(c.revision), "stream encryption method: " + std::string(c.cipher),
                                        "string encryption method: " + std::string(c.cipher),
                                        std::string("print low resolution: allowed"),
                                        std::string("extract for any purpose: allowed"),
                                        std::string("modify anything: not allowed"),
                                        std::string("modify annotations: not allowed")})
            EXPECT_NE(shown.output.find(line), std::string::npos) << c.cipher << ": " << line << "\n" << shown.output;
        // qpdf shows the recovered user password only for AES128, at revision 4.
        EXPECT_EQ(shown.output.find("User password = user") != std::string::npos, c.method == TPDFEncryption::AES128)
            << shown.output;
        auto asUser = testsupport::Run({"qpdf", "--show-encryption", "--password=user", path});
        // The user password is recognised as the user's and not taken for the owner's.
        EXPECT_NE(asUser.output.find("Supplied password is user password"), std::string::npos) << asUser.output;

        auto text = testsupport::Run({"pdftotext", "-upw", "user", path, "-"});
        EXPECT_EQ(text.exitCode, 0) << text.output;
        EXPECT_NE(text.output.find("Secret text"), std::string::npos) << text.output;
        EXPECT_NE(testsupport::Run({"pdftotext", "-upw", "wrong", path, "-"}).exitCode, 0) << c.cipher;

        auto mu = testsupport::Run({"mutool", "draw", "-p", "user", "-F", "txt", "-o", "-", path});
        EXPECT_EQ(mu.exitCode, 0) << mu.output;
        EXPECT_NE(mu.output.find("Secret text"), std::string::npos) << mu.output;
        auto muInfo = testsupport::Run({"mutool", "info", "-p", "user", path});
        EXPECT_NE(muInfo.output.find("Secret title"), std::string::npos) << muInfo.output;
        EXPECT_NE(testsupport::Run({"mutool", "draw", "-p", "wrong", "-F", "txt", "-o", "-", path}).exitCode, 0);

        // The same pixels as the file without encryption.
        const std::string stem = dir.file(std::string(c.cipher));
        // Rendered at the same 40 dpi as the plain file, so that the two PPM files can be compared
        // byte for byte.
        auto pixels = testsupport::Run({"pdftoppm", "-upw", "user", "-r", "40", "-singlefile", path, stem});
        ASSERT_EQ(pixels.exitCode, 0) << pixels.output;
        const std::string picture = ReadFile(stem + ".ppm");
        // Guards against two empty or broken pictures comparing equal.
        EXPECT_GT(picture.size(), 1000u);
        EXPECT_TRUE(picture == ReadFile(dir.file("plain.ppm"))) << c.cipher << " renders differently";

        // Decrypted, every string reads as written.
        auto dec = testsupport::Run({"qpdf", "--decrypt", "--password=user", "--json", "--json-key=qpdf", path});
        EXPECT_NE(dec.output.find("\"u:Secret outline\""), std::string::npos) << dec.output.substr(0, 2000);
        EXPECT_NE(dec.output.find("\"u:http://example.com\""), std::string::npos);
    }
}

TEST(Aes, Revision6KeysAreFreshAndTheHashIsTheHardenedOne)
{
    // Two files of the same settings share nothing: salts, keys and IVs are random.
    const std::vector<std::uint8_t> key1(32, 7);
    // Same passwords, key and permissions for both calls, so any difference between a and b comes
    // from the randomness.
    const auto a = ComputeRevision6("user", "owner", key1, -3904);
    const auto b = ComputeRevision6("user", "owner", key1, -3904);
    // /U and /O are a 32-byte hash followed by two 8-byte salts; /UE and /OE hold the 32-byte key
    // wrapped; /Perms is one 16-byte block.
    EXPECT_EQ(a.u.size(), 48u);
    EXPECT_EQ(a.o.size(), 48u);
    EXPECT_EQ(a.ue.size(), 32u);
    EXPECT_EQ(a.oe.size(), 32u);
    EXPECT_EQ(a.perms.size(), 16u);
    EXPECT_NE(a.u, b.u);
    EXPECT_NE(a.ue, b.ue);
    // /U is the password's hash with its validation salt, then the salts.
    EXPECT_EQ(a.u.substr(0, 32), HardenedHash("user", a.u.substr(32, 8), ""));
    EXPECT_EQ(a.o.substr(0, 32), HardenedHash("owner", a.o.substr(32, 8), a.u));
    // The hardened hash is not the plain SHA-256 of revision 5, and it
    // reads at most 127 bytes of the password.
    EXPECT_NE(HardenedHash("user", "12345678", ""), Sha256("user12345678"));
    // A password of 127 'p' characters hashes the same with or without a tail, so everything past
    // 127 bytes is ignored.
    EXPECT_EQ(HardenedHash(std::string(127, 'p') + "tail", "12345678", ""),
              HardenedHash(std::string(127, 'p'), "12345678", ""));
    // A 16-byte key with an empty owner password is refused with pdf::Error.
    EXPECT_THROW(ComputeRevision6("user", "", std::vector<std::uint8_t>(16, 1), -4), pdf::Error);
}

TEST(Aes, MethodsRaiseTheVersionAndStayFixedWhileWriting)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetProtectionEncryption(TPDFEncryption::AES128);
    // Unprotected, the method raises nothing.
    EXPECT_EQ(doc.Version(), v13);
    doc.SetProtectionEnabled(true);
    EXPECT_EQ(doc.Version(), v16);
    // Asking for a lower version is held at the 1.6 that AES128 needs.
    doc.SetVersion(v14);  // never below what AES needs
    EXPECT_EQ(doc.Version(), v16);
    doc.SetProtectionEncryption(TPDFEncryption::AES256);
    EXPECT_EQ(doc.Version(), v20);
    // The key length still reads 128 bits with AES256 chosen. Setting 40 bits switches the method
    // itself to RC4 with a 40-bit key.
    EXPECT_EQ(doc.ProtectionKeyLength(), TPDFKeyLength::kl128);
    doc.SetProtectionKeyLength(TPDFKeyLength::kl40);
    EXPECT_EQ(doc.ProtectionEncryption(), TPDFEncryption::RC4_40);
    doc.SetProtectionEncryption(TPDFEncryption::AES256);
    doc.SetProtectionEnabled(true);
    doc.SetFileName(dir.file("x.pdf"));
    doc.StartDocument();
    // Once writing has started, the method can no longer change.
    EXPECT_ANY_THROW(doc.SetProtectionEncryption(TPDFEncryption::RC4_40));
    doc.FinishDocument();
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("x.pdf")).ok);
    // The command line's names.
    for (auto m : {TPDFEncryption::RC4_40, TPDFEncryption::RC4_128, TPDFEncryption::AES128, TPDFEncryption::AES256}) {
        TPDFEncryption back;
        ASSERT_TRUE(ParseEncryption(EncryptionName(m), back));
        EXPECT_EQ(back, m);
    }
    TPDFEncryption unused;
    EXPECT_FALSE(ParseEncryption("aes-192", unused));
}
