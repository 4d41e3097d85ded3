/*
 * Tests the helpers of the standard security handler one by one, then all together. The unit tests
 * cover the /P permission value, password padding, /O, the file key, /U with its random tail,
 * per-object keys, the string and stream encryption hooks, and the lines of the encryption
 * dictionary. MakePdf then chains those helpers in the order they depend on each other, /P and /O
 * into the file key and the key into /U, and writes a small encrypted file by hand. qpdf must open
 * that file with each password, report its permissions and decrypt it. The SecurityReader tests
 * skip when qpdf is missing.
 */
#include "pdf/security/security.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "pdf/security/md5.h"
#include "support/tools.h"

namespace {

using pdf::PasswordBlock;
using pdf::TPDFCriptoOption;
using pdf::TPDFCriptoOptions;
using pdf::TPDFKeyLength;
using O = TPDFCriptoOption;

constexpr TPDFKeyLength kl40 = TPDFKeyLength::kl40;
constexpr TPDFKeyLength kl128 = TPDFKeyLength::kl128;

// Copies a password block into a string so blocks can be compared and searched like text.
std::string Str(const PasswordBlock& b) { return std::string(b.begin(), b.end()); }

// Writes each digest byte as two lower-case hex digits; the buffer of 3 holds the digits and the
// terminator, and a 16-byte digest gives the 32 digits an identifier needs.
std::string HexLower(const pdf::MD5Digest& d)
{
    std::string s;
    for (auto b : d) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// A fixed identifier, so the keys and the /O and /U values come out the same on every run.
const std::string kFileID = HexLower(pdf::MD5Of("zandrel.pdf Mon 01-01-2024 10:00:00.000"));

// ---------------------------------------------------------------- /P

struct PermissionCase {
    TPDFCriptoOptions options;
    // Expected /P for a 40-bit key; p128 is the value for a 128-bit key.
    std::int32_t p40;
    std::int32_t p128;
};

TEST(Security, PermissionValue)
{
    // With no options, 40-bit gives -64, which is every bit set except the low six, so bits 3 to 6
    // (values 4, 8, 16 and 32) are the permissions. 128-bit gives -3904 = -64 − 3840, which also
    // clears bits 9 to 12 (256 + 512 + 1024 + 2048). Each option adds its bit back: coAssemble
    // gives -3904 + 1024 = -2880, while at 40 bits coFillAnnotation, coExtractInfo and coAssemble
    // change nothing.
    const PermissionCase cases[] = {
        {{}, -64, -3904},
        {{O::coPrint}, -60, -3900},
        {{O::coModifyStructure}, -56, -3896},
        // Copying brings extraction for accessibility (bit 10).
        {{O::coCopyInformation}, -48, -3888 + 512},
        // Annotating brings filling in forms (bit 9).
        {{O::coModifyAnnotation}, -32, -3872 + 256},
        {{O::coFillAnnotation}, -64, -3648},
        {{O::coExtractInfo}, -64, -3392},
        {{O::coAssemble}, -64, -2880},
        // Faithful printing brings printing (bit 3): bit 12 alone means nothing.
        {{O::coPrintHi}, -60, -1856 + 4},
        {{O::coPrint, O::coPrintHi}, -60, -1852},
        {TPDFCriptoOptions::All(), -4, -4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdf::ComputePermissions(c.options, kl40), c.p40) << int(c.options.Bits());
        EXPECT_EQ(pdf::ComputePermissions(c.options, kl128), c.p128) << int(c.options.Bits());
    }
}

TEST(Security, OptionSet)
{
    TPDFCriptoOptions s{O::coPrint, O::coAssemble};
    EXPECT_TRUE(s.Has(O::coPrint));
    EXPECT_TRUE(s.Has(O::coAssemble));
    EXPECT_FALSE(s.Has(O::coPrintHi));
    // Exclude and Include return the set, so they chain; equality compares members, not the order
    // they were listed in.
    s.Exclude(O::coPrint).Include(O::coPrintHi);
    EXPECT_EQ(s, (TPDFCriptoOptions{O::coAssemble, O::coPrintHi}));
    EXPECT_TRUE(TPDFCriptoOptions{}.Empty());
}

// ---------------------------------------------------------------- passwords

TEST(Security, PasswordPreparation)
{
    // The padding string as published with the standard security handler.
    const std::string padding(
        "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
        "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
        32);
    ASSERT_EQ(padding.size(), 32u);
    EXPECT_EQ(Str(pdf::kPasswordPadding), padding);
    // A short password is filled from the start of the padding: "abc" takes its first 29 bytes,
    // and an empty password takes the whole 32. A password of 32 bytes or more keeps just its
    // first 32 bytes.
    EXPECT_EQ(Str(pdf::PreparePassword("")), padding);
    EXPECT_EQ(Str(pdf::PreparePassword("abc")), "abc" + padding.substr(0, 29));
    const std::string s32 = "0123456789abcdefghijklmnopqrstuv";
    EXPECT_EQ(Str(pdf::PreparePassword(s32)), s32);
    EXPECT_EQ(Str(pdf::PreparePassword(s32 + "wxyz")), s32);
    // Bytes are taken as they are, high bytes included.
    EXPECT_EQ(Str(pdf::PreparePassword("\xC3\xA9")), "\xC3\xA9" + padding.substr(0, 30));
}

TEST(Security, EmptyOwnerPasswordStandsForUserPassword)
{
    for (auto kl : {kl40, kl128}) {
        // An empty owner password makes ComputeOValue use the user password, so both calls give
        // the same /O. The third check shows that the result depends only on its inputs.
        EXPECT_EQ(pdf::ComputeOValue("", "secret", kl), pdf::ComputeOValue("secret", "secret", kl));
        EXPECT_NE(pdf::ComputeOValue("other", "secret", kl), pdf::ComputeOValue("", "secret", kl));
        EXPECT_EQ(pdf::ComputeOValue("", "", kl), pdf::ComputeOValue("", "", kl));
    }
}

TEST(Security, PasswordsBeyond32BytesAreCut)
{
    const std::string owner32 = "The owner password is quite long";
    const std::string user32 = "and so is the user password here";
    // Exactly 32 bytes each, so anything appended lies past the cut and must not change /O or the
    // file key.
    ASSERT_EQ(owner32.size(), 32u);
    ASSERT_EQ(user32.size(), 32u);
    for (auto kl : {kl40, kl128}) {
        const auto o = pdf::ComputeOValue(owner32, user32, kl);
        EXPECT_EQ(pdf::ComputeOValue(owner32 + "!!!!!!!!", user32 + "????", kl), o);
        const auto p = pdf::ComputePermissions({}, kl);
        EXPECT_EQ(pdf::ComputeFileKey(user32 + "tail", o, p, kFileID, kl),
                  pdf::ComputeFileKey(user32, o, p, kFileID, kl));
    }
}

TEST(Security, FileKeyLengthAndBadIdentifier)
{
    const auto o = pdf::ComputeOValue("o", "u", kl40);
    // The file key has 5 bytes at 40-bit and 16 at 128-bit. The identifier must be 32 hex digits:
    // an empty one, one of 31 digits and one with a non-hex g are refused.
    EXPECT_EQ(pdf::ComputeFileKey("u", o, -64, kFileID, kl40).size(), 5u);
    EXPECT_EQ(pdf::ComputeFileKey("u", o, -64, kFileID, kl128).size(), 16u);
    for (std::string bad : {std::string(""), kFileID.substr(1), kFileID.substr(0, 31) + "g"})
        EXPECT_THROW(pdf::ComputeFileKey("u", o, -64, bad, kl40), pdf::Error) << bad;
    // Upper-case digits name the same bytes.
    std::string upper = kFileID;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(pdf::ComputeFileKey("u", o, -64, upper, kl128),
              pdf::ComputeFileKey("u", o, -64, kFileID, kl128));
}

// ---------------------------------------------------------------- /U

TEST(Security, UValueRandomTail)
{
    const auto o = pdf::ComputeOValue("o", "u", kl128);
    const auto key = pdf::ComputeFileKey("u", o, -3904, kFileID, kl128);
    std::uint32_t next = 0;
    // A generator counting 0, 1, 2 and so on fills bytes 16 to 31 with 32 + i, because each tail
    // byte is 32 plus the generated value modulo 200.
    const auto counting = pdf::ComputeUValue(key, kFileID, kl128, [&] { return next++; });
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(counting[16 + i], 32 + i);

    const std::uint32_t values[] = {199, 200, 0xFFFFFFFF};
    int k = 0;
    const auto edges = pdf::ComputeUValue(key, kFileID, kl128, [&] { return values[k++ % 3]; });
    // The edge values give 32 + 199 = 231 and 32 + 0 = 32, and the third gives 32 + 95 = 127,
    // since 4294967295 = 200 × 21474836 + 95.
    EXPECT_EQ(edges[16], 231);
    EXPECT_EQ(edges[17], 32);
    EXPECT_EQ(edges[18], 32 + 0xFFFFFFFFu % 200);

    // The clock-seeded default keeps the checked half and the byte range.
    const auto clocked = pdf::ComputeUValue(key, kFileID, kl128);
    // The first 16 bytes do not depend on the generator, so the default and counting results share
    // them.
    EXPECT_TRUE(std::equal(clocked.begin(), clocked.begin() + 16, counting.begin()));
    for (int i = 16; i < 32; ++i) {
        EXPECT_GE(clocked[i], 32);
        EXPECT_LE(clocked[i], 231);
    }

    // Revision 2 has no random part.
    const auto key40 = pdf::ComputeFileKey("u", o, -64, kFileID, kl40);
    EXPECT_EQ(pdf::ComputeUValue(key40, kFileID, kl40), pdf::ComputeUValue(key40, kFileID, kl40));
    // A 5-byte key paired with the 128-bit length is refused.
    EXPECT_THROW(pdf::ComputeUValue(key40, kFileID, kl128), pdf::Error);
}

// ---------------------------------------------------------------- encryption hooks

TEST(Security, DisabledStateLeavesDataUnchanged)
{
    // A default-constructed state is off, so even with a key, strings, hex strings and streams
    // pass through unchanged, NUL byte included.
    pdf::SecurityState off;
    off.key = {1, 2, 3, 4, 5};
    EXPECT_EQ(pdf::EncryptString(off, std::string("a(b)\0c", 6), 7), std::string("a(b)\0c", 6));
    EXPECT_EQ(pdf::EncryptHexString(off, "00ff7A", 7), "00ff7A");
    std::string stream = "q 1 0 0 1 0 0 cm Q\r\n";
    pdf::EncryptStream(off, stream, 7);
    EXPECT_EQ(stream, "q 1 0 0 1 0 0 cm Q\r\n");
}

TEST(Security, ObjectKeysAndHexStrings)
{
    pdf::SecurityState s40{true, {1, 2, 3, 4, 5}, kl40};
    pdf::SecurityState s128{true, std::vector<std::uint8_t>(16, 9), kl128};
    // A 5-byte key gives a 10-byte object key and a 16-byte key gives a 16-byte one; different
    // object numbers give different keys.
    EXPECT_EQ(pdf::ObjectKey(s40, 3).size(), 10u);
    EXPECT_EQ(pdf::ObjectKey(s128, 3).size(), 16u);
    EXPECT_NE(pdf::ObjectKey(s128, 3), pdf::ObjectKey(s128, 4));
    // Only the low three bytes of the number take part.
    EXPECT_EQ(pdf::ObjectKey(s40, 0x01000003), pdf::ObjectKey(s40, 3));

    pdf::SecurityState wrong{true, {1, 2, 3, 4, 5}, kl128};
    // A key whose length does not match the state's key length is refused.
    EXPECT_THROW(pdf::EncryptString(wrong, "x", 1), pdf::Error);

    const std::string bytes("\x00\x7F\xFE", 3);
    // EncryptHexString must equal hex-decoding, then EncryptString with the same object number,
    // then upper-case hex; "007ffe" is the same three bytes written in hex.
    const std::string cipher = pdf::EncryptString(s128, bytes, 12);
    std::string expectedHex;
    for (unsigned char b : cipher) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", b);
        expectedHex += buf;
    }
    EXPECT_EQ(pdf::EncryptHexString(s128, "007ffe", 12), expectedHex);
    EXPECT_EQ(pdf::EncryptHexString(s128, "", 12), "");
    // Odd digit counts and non-hex digits throw, while empty input gives empty output.
    EXPECT_THROW(pdf::EncryptHexString(s128, "007", 12), pdf::Error);
    EXPECT_THROW(pdf::EncryptHexString(s128, "0x", 12), pdf::Error);

    std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
    // The vector overload of EncryptStream must yield the same bytes as EncryptString for the same
    // key and object number.
    pdf::EncryptStream(s128, v, 12);
    EXPECT_EQ(std::string(v.begin(), v.end()), cipher);
}

// ---------------------------------------------------------------- dictionary

TEST(Security, EncryptionDictionaryLines)
{
    PasswordBlock o, u;
    o.fill('A');
    u.fill('b');
    const std::string special("()\\\r\n\x00\xFF", 7);
    // The seven special bytes go at the start of /O and at offset 25 of /U, where they fill its
    // last seven bytes.
    std::copy(special.begin(), special.end(), o.begin());
    std::copy(special.begin(), special.end(), u.begin() + 25);

    // Parentheses, backslash, CR and LF become two-character escapes while NUL and 0xFF stay raw,
    // so the seven bytes take twelve characters.
    const std::string oText = std::string("/O (\\(\\)\\\\\\r\\n\x00\xFF", 16) + std::string(25, 'A') + ")";
    const std::string uText = "/U (" + std::string(25, 'b') +
                              std::string("\\(\\)\\\\\\r\\n\x00\xFF", 12) + ")";
    // 40-bit writes V 1, R 2 and no /Length, while 128-bit writes V 2, R 3 and /Length 128; in
    // both, /P comes before /O and /U.
    EXPECT_EQ(pdf::EncryptionDictionaryLines(kl40, -64, o, u),
              (std::vector<std::string>{"/Filter /Standard", "/V 1", "/R 2", "/P -64", oText, uText}));
    EXPECT_EQ(pdf::EncryptionDictionaryLines(kl128, -4, o, u),
              (std::vector<std::string>{"/Filter /Standard", "/V 2", "/R 3", "/Length 128", "/P -4",
                                        oText, uText}));
}

// ---------------------------------------------------------------- a real reader

std::string EscapeLiteral(std::string_view s)
{
    // Escapes the same five bytes as the dictionary lines and leaves every other byte raw, so
    // encrypted bytes can sit inside parentheses.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

struct PdfRecipe {
    // The defaults give a 40-bit file with empty passwords and no options, an uncompressed content
    // stream that fills a blue square, and the fixed identifier.
    TPDFKeyLength keyLength = kl40;
    std::string owner, user;
    TPDFCriptoOptions options;
    bool compress = false;
    std::string fileID = kFileID;
    std::string title = "Quarterly report";
    std::string content = "0 0 1 rg 10 10 100 100 re f\r\n";
};

struct BuiltPdf {
    // The encrypted title and the /O and /U blocks are returned so tests can see which bytes
    // needed escaping.
    std::string bytes;
    std::string encryptedTitle;
    PasswordBlock o, u;
};

// A one-page document: info (1), catalog (2), pages (3), page (4),
// content (5), encryption dictionary (6).
BuiltPdf MakePdf(const PdfRecipe& recipe)
{
    BuiltPdf r;
    // Order matters: /P and /O feed the file key, and the key feeds /U. /U uses the default
    // clock-seeded generator, so its tail differs between runs.
    const std::int32_t p = pdf::ComputePermissions(recipe.options, recipe.keyLength);
    r.o = pdf::ComputeOValue(recipe.owner, recipe.user, recipe.keyLength);
    const pdf::SecurityState state{
        true, pdf::ComputeFileKey(recipe.user, r.o, p, recipe.fileID, recipe.keyLength), recipe.keyLength};
    r.u = pdf::ComputeUValue(state.key, recipe.fileID, recipe.keyLength);

    std::string& out = r.bytes;
    std::vector<std::size_t> offsets;
    auto line = [&](const std::string& s) { out += s + "\r\n"; };
    auto begin = [&](int n) {
        offsets.push_back(out.size());
        line(std::to_string(n) + " 0 obj");
        line("<<");
    };

    line("%PDF-1.4");
    // The title is encrypted with object number 1 and the content with 5, matching the objects
    // that hold them, because a reader derives each object key from that number.
    r.encryptedTitle = pdf::EncryptString(state, recipe.title, 1);
    begin(1);
    line("/Title (" + EscapeLiteral(r.encryptedTitle) + ")");
    line(">>");
    line("endobj");
    begin(2);
    line("/Type /Catalog");
    line("/Pages 3 0 R");
    line(">>");
    line("endobj");
    begin(3);
    line("/Type /Pages");
    line("/Kids [4 0 R]");
    line("/Count 1");
    line(">>");
    line("endobj");
    begin(4);
    line("/Type /Page");
    line("/Parent 3 0 R");
    line("/MediaBox [0 0 200 200]");
    line("/Contents 5 0 R");
    line(">>");
    line("endobj");

    std::string data = recipe.content;
    // Compression comes before encryption because a reader decrypts the stream first and then
    // applies /FlateDecode; /Length is taken after encryption.
    if (recipe.compress) {
        uLongf size = compressBound(data.size());
        std::string z(size, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size,
                            reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION),
                  Z_OK);
        data = z.substr(0, size);
    }
    pdf::EncryptStream(state, data, 5);
    begin(5);
    line("/Length " + std::to_string(data.size()));
    if (recipe.compress)
        line("/Filter /FlateDecode");
    line(">>");
    line("stream");
    out += data;
    line("");
    line("endstream");
    line("endobj");

    begin(6);
    for (const auto& l : pdf::EncryptionDictionaryLines(recipe.keyLength, p, r.o, r.u))
        line(l);
    line(">>");
    line("endobj");

    // Each xref entry is exactly 20 bytes: 10 offset digits, a space, 5 generation digits, a
    // space, n and CRLF, which the 21-byte buffer holds with its terminator. "0 7" covers the free
    // entry 0 and objects 1 to 6, whose offsets begin recorded in order.
    const std::size_t xref = out.size();
    line("xref");
    line("0 7");
    out += "0000000000 65535 f\r\n";
    for (auto off : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", off);
        out += entry;
    }
    line("trailer");
    line("<<");
    line("/Size 7");
    line("/Root 2 0 R");
    line("/Info 1 0 R");
    line("/Encrypt 6 0 R");
    // The identifier written here is the one that fed the file key, which a reader needs in order
    // to derive the same key from a password.
    line("/ID [<" + recipe.fileID + "><" + recipe.fileID + ">]");
    line(">>");
    line("startxref");
    line(std::to_string(xref));
    out += "%%EOF\r\n";
    return r;
}

// Prepends the program name so calls list only qpdf's arguments.
testsupport::RunResult Qpdf(std::vector<std::string> args)
{
    args.insert(args.begin(), "qpdf");
    return testsupport::Run(args);
}

struct ReaderCase {
    const char* name;
    PdfRecipe recipe;
    const char* pLine;                 // as the reader reports it
    std::vector<std::string> reported; // permission lines the reader must show
};

class SecurityReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveTool("qpdf"))
            GTEST_SKIP() << "qpdf not installed";
    }
    testsupport::TempDir dir_;
};

TEST_F(SecurityReader, AcceptsPasswordsAndReportsPermissions)
{
    // Both are 40 bytes long, so only their first 32 bytes count, which is also where the loop
    // below cuts them.
    const std::string long1 = "0123456789012345678901234567890123456789";  // 40 bytes
    const std::string long2 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    // The P lines are the bit sums. 40-bit print and copy is -64 + 4 + 16 = -44. 128-bit print,
    // high print, assemble and forms is -3904 + 4 + 2048 + 1024 + 256 = -572. Extract, annotate
    // and modify is -3904 + 512 + 32 + 256 + 8 = -3096.
    const ReaderCase cases[] = {
        {"40-bit print and copy",
         {kl40, "owner", "user", {O::coPrint, O::coCopyInformation}},
         "P = -44",
         {"print low resolution: allowed", "extract for any purpose: allowed",
          "modify other: not allowed", "modify annotations: not allowed"}},
        {"40-bit empty passwords, every option",
         {kl40, "", "", TPDFCriptoOptions::All(), true},
         "P = -4",
         {"print low resolution: allowed", "modify other: allowed", "extract for any purpose: allowed",
          "modify annotations: allowed"}},
        {"128-bit print high, assemble, forms",
         {kl128, "Own(er)\\pw", "usr", {O::coPrint, O::coPrintHi, O::coAssemble, O::coFillAnnotation}, true},
         "P = -572",
         {"print low resolution: allowed", "print high resolution: allowed",
          "modify document assembly: allowed", "modify forms: allowed",
          "extract for accessibility: not allowed", "extract for any purpose: not allowed",
          "modify other: not allowed"}},
        {"128-bit empty passwords, no option",
         {kl128, "", "", {}},
         "P = -3904",
         {"print low resolution: not allowed", "print high resolution: not allowed",
          "modify document assembly: not allowed", "extract for accessibility: not allowed",
          "modify anything: not allowed"}},
        {"128-bit extract and annotate",
         {kl128, "o", "", {O::coExtractInfo, O::coModifyAnnotation, O::coModifyStructure}},
         "P = -3096",  // annotating brings filling in forms
         {"extract for accessibility: allowed", "modify annotations: allowed", "modify other: allowed",
          "modify forms: allowed", "print low resolution: not allowed"}},
        {"40-bit long passwords", {kl40, long1, long2, {}}, "P = -64", {}},
        {"128-bit long passwords", {kl128, long1, long2, {}}, "P = -3904", {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltPdf pdfFile = MakePdf(c.recipe);
        const std::string path = dir_.file("case.pdf");
        testsupport::WriteFile(path, pdfFile.bytes);
        // Readers get passwords of at most 32 bytes; longer ones are cut.
        const std::string user = c.recipe.user.substr(0, 32);
        // An empty owner password means /O was computed from the user password, so the user
        // password also opens the file as owner.
        const std::string owner = c.recipe.owner.empty() ? user : c.recipe.owner.substr(0, 32);

        auto check = Qpdf({"--check", "--password=" + user, path});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
            << check.output;

        auto asUser = Qpdf({"--show-encryption", "--password=" + user, path});
        EXPECT_EQ(asUser.exitCode, 0) << asUser.output;
        EXPECT_NE(asUser.output.find("Supplied password is user password"), std::string::npos)
            << asUser.output;
        EXPECT_NE(asUser.output.find(std::string("R = ") + (c.recipe.keyLength == kl40 ? "2" : "3")),
                  std::string::npos);
        EXPECT_NE(asUser.output.find(std::string(c.pLine) + "\n"), std::string::npos) << asUser.output;
        for (const auto& l : c.reported)
            EXPECT_NE(asUser.output.find(l + "\n"), std::string::npos) << l << "\n" << asUser.output;

        // The owner password opens the file and gives back the user password.
        auto asOwner = Qpdf({"--show-encryption", "--password=" + owner, path});
        EXPECT_EQ(asOwner.exitCode, 0) << asOwner.output;
        EXPECT_NE(asOwner.output.find("Supplied password is owner password"), std::string::npos)
            << asOwner.output;
        EXPECT_NE(asOwner.output.find("User password = " + user + "\n"), std::string::npos)
            << asOwner.output;

        // Runs only with a non-empty user password; prefixing x gives a password that must be
        // rejected.
        if (!user.empty()) {
            auto wrong = Qpdf({"--check", "--password=x" + user, path});
            EXPECT_NE(wrong.exitCode, 0);
            EXPECT_NE(wrong.output.find("invalid password"), std::string::npos) << wrong.output;
        }

        // Decrypting recovers the content stream and the information string.
        const std::string plain = dir_.file("plain.pdf");
        // Uncompressing the streams lets the plain content text be found in the decrypted file
        // even in the compressed cases.
        auto dec = Qpdf({"--decrypt", "--stream-data=uncompress", "--password=" + user, path, plain});
        EXPECT_EQ(dec.exitCode, 0) << dec.output;
        const std::string decrypted = testsupport::ReadFile(plain);
        EXPECT_EQ(decrypted.find("/Encrypt"), std::string::npos);
        EXPECT_NE(decrypted.find(c.recipe.content), std::string::npos);
        EXPECT_NE(decrypted.find("(" + c.recipe.title + ")"), std::string::npos);
    }
}

// The /O and /U values and encrypted strings are raw bytes inside literal
// strings: whatever bytes they hold must come through the escaping intact.
TEST_F(SecurityReader, EscapedBytesSurvive)
{
    // The five bytes that literal strings must escape.
    const std::string specials("()\\\r\n", 5);
    const TPDFCriptoOptions options{O::coPrint};
    for (auto kl : {kl40, kl128}) {
        const auto o = pdf::ComputeOValue("owner", "user", kl);
        const auto p = pdf::ComputePermissions(options, kl);

        // Identifiers whose /O or the fixed part of /U hold each special byte.
        std::vector<std::string> ids;
        // For each special byte, tries identifiers id0, id1 and so on until /O or the fixed part
        // of /U holds that byte. The fixed part is all 32 bytes at 40-bit and the first 16 at
        // 128-bit. /O takes no identifier, so only the /U part changes between tries.
        for (char s : specials) {
            for (int i = 0; i < 5000; ++i) {
                const std::string id = HexLower(pdf::MD5Of("id" + std::to_string(i)));
                const auto key = pdf::ComputeFileKey("user", o, p, id, kl);
                const std::string ou =
                    Str(o) + Str(pdf::ComputeUValue(key, id, kl)).substr(0, kl == kl40 ? 32 : 16);
                if (ou.find(s) != std::string::npos) {
                    ids.push_back(id);
                    break;
                }
            }
        }
        // Each of the five bytes must have been found within 5000 tries.
        ASSERT_EQ(ids.size(), 5u);

        for (std::size_t n = 0; n < ids.size(); ++n) {
            const std::string& id = ids[n];
            // A title whose encryption holds every special byte while its plain
            // text stays readable: at each position use the letter that
            // encrypts to the special byte wanted next, when there is one.
            const pdf::SecurityState state{true, pdf::ComputeFileKey("user", o, p, id, kl), kl};
            // Encrypting 400 zero bytes with object number 1 yields the bytes the title will be
            // XORed with.
            const std::string stream = pdf::EncryptString(state, std::string(400, '\0'), 1);
            std::string title;
            std::size_t want = 0;
            for (unsigned char ks : stream) {
                // A title byte c encrypts to ks XOR c, so choosing c = ks XOR wanted gives the
                // wanted byte: with ks 0x69 and wanted '(' (0x28), c is 0x41, the letter A. Where
                // c is not a letter or digit, the position gets x and keeps waiting for the same
                // byte.
                const char c = static_cast<char>(ks ^ static_cast<unsigned char>(specials[want % 5]));
                const bool fits = std::isalnum(static_cast<unsigned char>(c));
                title += fits ? c : 'x';
                want += fits;
            }

            PdfRecipe recipe{kl, "owner", "user", options};
            recipe.fileID = id;
            recipe.title = title;
            const BuiltPdf built = MakePdf(recipe);
            // MakePdf recomputes /O and the fixed part of /U from the same inputs, so the byte
            // found for this identifier must reappear.
            ASSERT_NE((Str(built.o) + Str(built.u)).find(specials[n]), std::string::npos);
            for (char s : specials)
                ASSERT_NE(built.encryptedTitle.find(s), std::string::npos) << int(s);

            const std::string path = dir_.file("escaped.pdf");
            testsupport::WriteFile(path, built.bytes);
            for (const std::string pw : {"user", "owner"}) {
                auto r = Qpdf({"--check", "--password=" + pw, path});
                EXPECT_EQ(r.exitCode, 0) << r.output;
            }
            auto info = Qpdf({"--show-object=1", "--password=user", path});
            // The title holds only letters, digits and x, so qpdf shows it decrypted and without
            // escapes, which proves the escaped ciphertext came through intact.
            EXPECT_NE(info.output.find("/Title (" + title + ")"), std::string::npos) << info.output;
        }
    }
}

}  // namespace
