#include "pdf/security/security.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <stringprep.h>

#include <algorithm>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/security/aes.h"
#include "pdf/security/md5.h"
#include "pdf/security/rc4.h"

namespace pdf {

const PasswordBlock kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

namespace {

std::string DecodeHex(std::string_view hex, const char* what)
{
    if (hex.size() % 2 != 0)
        throw Error(std::string(what) + ": odd number of hex digits");
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw Error(std::string(what) + ": not a hex digit");
        out[i] = static_cast<char>(hi << 4 | lo);
    }
    return out;
}

std::string FileIDBytes(std::string_view fileID)
{
    if (fileID.size() != 32)
        throw Error("File identifier must be 32 hex digits");
    return DecodeHex(fileID, "File identifier");
}

// Key for the extra rounds of revision 3: every key byte XOR the round.
std::vector<std::uint8_t> XorKey(const std::vector<std::uint8_t>& key, int round)
{
    std::vector<std::uint8_t> k(key);
    for (auto& b : k)
        b = static_cast<std::uint8_t>(b ^ round);
    return k;
}

// Revision 3 runs 20 RC4 passes, each with the key XORed by the pass number.
void Rc4Rounds(const std::vector<std::uint8_t>& key, std::uint8_t* data, std::size_t size,
               TPDFKeyLength keyLength)
{
    RC4(key.data(), key.size()).Crypt(data, data, size);
    if (keyLength == TPDFKeyLength::kl128)
        for (int i = 1; i <= 19; ++i) {
            auto k = XorKey(key, i);
            RC4(k.data(), k.size()).Crypt(data, data, size);
        }
}

// Revision 3 hashes the digest 50 more times.
MD5Digest Rehash(MD5Digest digest, TPDFKeyLength keyLength)
{
    if (keyLength == TPDFKeyLength::kl128)
        for (int i = 0; i < 50; ++i)
            digest = MD5Of(digest.data(), digest.size());
    return digest;
}

std::string Str(const PasswordBlock& b)
{
    return std::string(b.begin(), b.end());
}

}  // namespace

std::size_t FileKeyBytes(TPDFKeyLength keyLength)
{
    return keyLength == TPDFKeyLength::kl128 ? 16 : 5;
}

PasswordBlock PreparePassword(std::string_view password)
{
    PasswordBlock out;
    const std::size_t n = std::min<std::size_t>(password.size(), 32);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(password.data()), n, out.begin());
    std::copy_n(kPasswordPadding.begin(), 32 - n, out.begin() + n);
    return out;
}

TPDFCriptoOptions WithImpliedPermissions(TPDFCriptoOptions options)
{
    using O = TPDFCriptoOption;
    // Faithful printing is a kind of printing (bit 12 only refines bit 3).
    if (options.Has(O::coPrintHi))
        options.Include(O::coPrint);
    // Annotating includes filling in form fields (bit 6 over bit 9).
    if (options.Has(O::coModifyAnnotation))
        options.Include(O::coFillAnnotation);
    // Whoever may copy the text may extract it for accessibility (bit 5 over
    // bit 10; in revision 2 bit 5 covered both).
    if (options.Has(O::coCopyInformation))
        options.Include(O::coExtractInfo);
    return options;
}

namespace {

// One code point of UTF-8 at i (advanced past it); -1 for bytes that are
// not UTF-8 (overlong forms and surrogates included).
long NextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size())
        return -1;
    long cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::string CodePointName(long cp)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(cp));
    return buf;
}

// PDFDocEncoding's code of a character, or -1. Where it agrees with Latin-1
// (printable ASCII, tab, line ends, U+00A1 to U+00FF but the soft hyphen),
// and its own codes 18-1F and 80-A0.
int PdfDocCode(long cp)
{
    if ((cp >= 0x20 && cp <= 0x7E) || cp == 0x09 || cp == 0x0A || cp == 0x0D ||
        (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD))
        return static_cast<int>(cp);
    static const std::pair<long, int> kOwn[] = {
        {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
        {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
        {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
        {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
        {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
        {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
        {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
    };
    for (const auto& [u, code] : kOwn)
        if (u == cp)
            return code;
    return -1;
}

}  // namespace

std::string PasswordToPdfDocEncoding(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const long cp = NextCodePoint(utf8, i);
        if (cp < 0)
            throw Error("The password is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
        const int code = PdfDocCode(cp);
        if (code < 0)
            throw Error("The password's character \"" + std::string(utf8.substr(at, i - at)) + "\" (" +
                        CodePointName(cp) +
                        ") has no code in PDFDocEncoding, which RC4 and AES-128 passwords are written in: "
                        "choose another character or AES-256");
        out += static_cast<char>(code);
    }
    return out;
}

std::string PasswordSaslPrep(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();)
        if (NextCodePoint(utf8, i) < 0)
            throw Error("The password is not UTF-8 text (byte " + std::to_string(i + 1) + ")");
    char* prepared = nullptr;
    // A password is a stored string: unassigned code points are refused.
    const int rc = stringprep_profile(std::string(utf8).c_str(), &prepared, "SASLprep", STRINGPREP_NO_UNASSIGNED);
    if (rc != STRINGPREP_OK) {
        std::free(prepared);
        throw Error(std::string("The password cannot be prepared for AES-256 (SASLprep): ") +
                    stringprep_strerror(static_cast<Stringprep_rc>(rc)));
    }
    std::string out(prepared);
    std::free(prepared);
    return out;
}

std::int32_t ComputePermissions(TPDFCriptoOptions options, TPDFKeyLength keyLength)
{
    using O = TPDFCriptoOption;
    options = WithImpliedPermissions(options);
    const bool rev3 = keyLength == TPDFKeyLength::kl128;
    std::int32_t p = rev3 ? -3904 : -64;
    if (options.Has(O::coPrint))
        p += 4;
    if (options.Has(O::coModifyStructure))
        p += 8;
    if (options.Has(O::coCopyInformation))
        p += 16;
    if (options.Has(O::coModifyAnnotation))
        p += 32;
    if (rev3) {
        if (options.Has(O::coFillAnnotation))
            p += 256;
        if (options.Has(O::coExtractInfo))
            p += 512;
        if (options.Has(O::coAssemble))
            p += 1024;
        if (options.Has(O::coPrintHi))
            p += 2048;
    }
    return p;
}

PasswordBlock ComputeOValue(std::string_view ownerPassword, std::string_view userPassword,
                            TPDFKeyLength keyLength)
{
    const PasswordBlock owner = PreparePassword(ownerPassword.empty() ? userPassword : ownerPassword);
    const MD5Digest digest = Rehash(MD5Of(owner.data(), owner.size()), keyLength);
    const std::vector<std::uint8_t> key(digest.begin(), digest.begin() + FileKeyBytes(keyLength));

    PasswordBlock o = PreparePassword(userPassword);
    Rc4Rounds(key, o.data(), o.size(), keyLength);
    return o;
}

std::vector<std::uint8_t> ComputeFileKey(std::string_view userPassword, const PasswordBlock& oValue,
                                         std::int32_t permissions, std::string_view fileID,
                                         TPDFKeyLength keyLength)
{
    const std::string id = FileIDBytes(fileID);
    const PasswordBlock user = PreparePassword(userPassword);
    const auto p = static_cast<std::uint32_t>(permissions);
    const std::uint8_t pBytes[4] = {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16),
                                    std::uint8_t(p >> 24)};
    MD5 h;
    h.Add(user.data(), user.size());
    h.Add(oValue.data(), oValue.size());
    h.Add(pBytes, 4);
    h.Add(id);
    const MD5Digest digest = Rehash(h.Finish(), keyLength);
    return std::vector<std::uint8_t>(digest.begin(), digest.begin() + FileKeyBytes(keyLength));
}

PasswordBlock ComputeUValue(const std::vector<std::uint8_t>& fileKey, std::string_view fileID,
                            TPDFKeyLength keyLength, const RandomSource& random)
{
    if (fileKey.size() != FileKeyBytes(keyLength))
        throw Error("File key has the wrong length");
    PasswordBlock u;
    if (keyLength == TPDFKeyLength::kl40) {
        u = kPasswordPadding;
        Rc4Rounds(fileKey, u.data(), u.size(), keyLength);
        return u;
    }

    MD5 h;
    h.Add(kPasswordPadding.data(), kPasswordPadding.size());
    h.Add(FileIDBytes(fileID));
    const MD5Digest digest = h.Finish();
    std::copy(digest.begin(), digest.end(), u.begin());
    Rc4Rounds(fileKey, u.data(), 16, keyLength);

    // Readers compare only the first 16 bytes; the rest is arbitrary.
    RandomSource source = random;
    if (!source)
        source = [] {
            std::uint32_t v = 0;
            RandomBytes(&v, sizeof v);
            return v;
        };
    for (std::size_t i = 16; i < 32; ++i)
        u[i] = static_cast<std::uint8_t>(32 + source() % 200);
    return u;
}

std::vector<std::uint8_t> ObjectKey(const SecurityState& state, std::uint32_t objectNumber)
{
    if (state.cipher == TObjectCipher::AESV3) {
        if (state.key.size() != 32)
            throw Error("File key has the wrong length");
        return state.key;
    }
    const std::size_t n = FileKeyBytes(state.keyLength);
    if (state.key.size() != n || (state.cipher == TObjectCipher::AESV2 && n != 16))
        throw Error("File key has the wrong length");
    const std::uint8_t tail[5] = {std::uint8_t(objectNumber), std::uint8_t(objectNumber >> 8),
                                  std::uint8_t(objectNumber >> 16), 0, 0};
    MD5 h;
    h.Add(state.key.data(), n);
    h.Add(tail, 5);
    if (state.cipher == TObjectCipher::AESV2)
        h.Add("sAlT");
    const MD5Digest digest = h.Finish();
    return std::vector<std::uint8_t>(digest.begin(), digest.begin() + std::min<std::size_t>(n + 5, 16));
}

bool KeepsLength(const SecurityState& state)
{
    return !state.enabled || state.cipher == TObjectCipher::RC4;
}

void EncryptStream(const SecurityState& state, void* data, std::size_t size,
                   std::uint32_t objectNumber)
{
    if (!state.enabled || size == 0)
        return;
    if (!KeepsLength(state)) {
        const std::string what = "AES in place";
        throw Error("Encryption error: " + what);
    }
    const auto key = ObjectKey(state, objectNumber);
    RC4(key.data(), key.size()).Crypt(data, data, size);
}

void EncryptStream(const SecurityState& state, std::string& data, std::uint32_t objectNumber)
{
    EncryptStream(state, data.data(), data.size(), objectNumber);
}

void EncryptStream(const SecurityState& state, std::vector<std::uint8_t>& data,
                   std::uint32_t objectNumber)
{
    EncryptStream(state, data.data(), data.size(), objectNumber);
}

std::string EncryptString(const SecurityState& state, std::string_view text,
                          std::uint32_t objectNumber)
{
    if (state.enabled && state.cipher != TObjectCipher::RC4) {
        // A fresh IV for every string and stream, written before the data.
        const auto key = ObjectKey(state, objectNumber);
        const std::string iv = RandomBytes(16);
        return iv + AesCbcEncrypt(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), iv,
                                  text, true);
    }
    std::string out(text);
    EncryptStream(state, out, objectNumber);
    return out;
}

std::string EncryptHexString(const SecurityState& state, std::string_view hexText,
                             std::uint32_t objectNumber)
{
    if (!state.enabled)
        return std::string(hexText);
    const std::string bytes = EncryptString(state, DecodeHex(hexText, "Hex string"), objectNumber);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        out += HexByte(b);
    return out;
}

std::vector<std::string> EncryptionDictionaryLines(TPDFKeyLength keyLength,
                                                   std::int32_t permissions,
                                                   const PasswordBlock& oValue,
                                                   const PasswordBlock& uValue)
{
    std::vector<std::string> lines{"/Filter /Standard"};
    if (keyLength == TPDFKeyLength::kl128) {
        lines.insert(lines.end(), {"/V 2", "/R 3", "/Length 128"});
    } else {
        lines.insert(lines.end(), {"/V 1", "/R 2"});
    }
    lines.push_back("/P " + std::to_string(permissions));
    lines.push_back("/O (" + EscapeString(Str(oValue)) + ")");
    lines.push_back("/U (" + EscapeString(Str(uValue)) + ")");
    return lines;
}

const char* EncryptionName(TPDFEncryption e)
{
    switch (e) {
    case TPDFEncryption::RC4_40: return "rc4-40";
    case TPDFEncryption::RC4_128: return "rc4-128";
    case TPDFEncryption::AES128: return "aes-128";
    case TPDFEncryption::AES256: return "aes-256";
    }
    return "";
}

bool ParseEncryption(std::string_view name, TPDFEncryption& e)
{
    for (auto m : {TPDFEncryption::RC4_40, TPDFEncryption::RC4_128, TPDFEncryption::AES128, TPDFEncryption::AES256})
        if (name == EncryptionName(m)) {
            e = m;
            return true;
        }
    return false;
}

std::string HardenedHash(std::string_view password, std::string_view salt, std::string_view userKey)
{
    password = password.substr(0, 127);
    std::string k = Sha256(std::string(password) + std::string(salt) + std::string(userKey));
    std::string e;
    // At least 64 rounds, then on until the last byte of the round's
    // cipher text is at most the round number less 32.
    for (unsigned round = 0; round < 64 || static_cast<unsigned char>(e.back()) > round - 32; ++round) {
        const std::string block = std::string(password) + k + std::string(userKey);
        std::string k1;
        k1.reserve(block.size() * 64);
        for (int i = 0; i < 64; ++i)
            k1 += block;
        e = AesCbcEncrypt(std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), k1, false);
        // The first 16 bytes as a number modulo 3 (256 is 1 modulo 3).
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += static_cast<unsigned char>(e[static_cast<std::size_t>(i)]);
        k = sum % 3 == 0 ? Sha256(e) : sum % 3 == 1 ? Sha384(e) : Sha512(e);
    }
    return k.substr(0, 32);
}

Revision6Entries ComputeRevision6(std::string_view userPassword, std::string_view ownerPassword,
                                  const std::vector<std::uint8_t>& fileKey, std::int32_t permissions)
{
    if (fileKey.size() != 32)
        throw Error("File key has the wrong length");
    const std::string key(fileKey.begin(), fileKey.end());
    const std::string zeroIV(16, '\0');
    if (ownerPassword.empty())
        ownerPassword = userPassword;
    Revision6Entries r;
    // Salts: 8 bytes to check the password, 8 to derive the key that wraps the file key.
    const std::string uSalts = RandomBytes(16), oSalts = RandomBytes(16);
    r.u = HardenedHash(userPassword, uSalts.substr(0, 8), "") + uSalts;
    r.ue = AesCbcEncrypt(HardenedHash(userPassword, uSalts.substr(8, 8), ""), zeroIV, key, false);
    r.o = HardenedHash(ownerPassword, oSalts.substr(0, 8), r.u) + oSalts;
    r.oe = AesCbcEncrypt(HardenedHash(ownerPassword, oSalts.substr(8, 8), r.u), zeroIV, key, false);
    const auto p = static_cast<std::uint32_t>(permissions);
    std::string perms = {char(p), char(p >> 8), char(p >> 16), char(p >> 24), '\xFF', '\xFF', '\xFF', '\xFF',
                         'T', 'a', 'd', 'b'};
    perms += RandomBytes(4);
    r.perms = AesEcbEncryptBlock(key, perms);
    return r;
}

namespace {

std::string EntrySizes(std::string_view o, std::string_view u)
{
    return "/O and /U of " + std::to_string(o.size()) + " and " + std::to_string(u.size()) + " bytes";
}

}  // namespace

std::vector<std::string> EncryptionDictionaryLines(TPDFEncryption method, std::int32_t permissions,
                                                   std::string_view o, std::string_view u,
                                                   const Revision6Entries* r6)
{
    if (method == TPDFEncryption::RC4_40 || method == TPDFEncryption::RC4_128) {
        if (o.size() != 32 || u.size() != 32)
            throw Error("Encryption error: " + EntrySizes(o, u));
        PasswordBlock ob, ub;
        std::copy(o.begin(), o.end(), ob.begin());
        std::copy(u.begin(), u.end(), ub.begin());
        return EncryptionDictionaryLines(KeyLengthOf(method), permissions, ob, ub);
    }
    const bool aes256 = method == TPDFEncryption::AES256;
    if (o.size() != (aes256 ? 48u : 32u) || u.size() != o.size() || (aes256 && !r6))
        throw Error("Encryption error: " + EntrySizes(o, u));
    std::vector<std::string> lines{"/Filter /Standard"};
    if (aes256)
        lines.insert(lines.end(), {"/V 5", "/R 6", "/Length 256",
                                   "/CF <</StdCF <</AuthEvent /DocOpen /CFM /AESV3 /Length 32>>>>"});
    else
        lines.insert(lines.end(), {"/V 4", "/R 4", "/Length 128",
                                   "/CF <</StdCF <</AuthEvent /DocOpen /CFM /AESV2 /Length 16>>>>"});
    lines.insert(lines.end(), {"/StmF /StdCF", "/StrF /StdCF"});
    lines.push_back("/P " + std::to_string(permissions));
    lines.push_back("/O (" + EscapeString(o) + ")");
    lines.push_back("/U (" + EscapeString(u) + ")");
    if (aes256) {
        lines.push_back("/OE (" + EscapeString(r6->oe) + ")");
        lines.push_back("/UE (" + EscapeString(r6->ue) + ")");
        lines.push_back("/Perms (" + EscapeString(r6->perms) + ")");
    }
    return lines;
}

}  // namespace pdf
