// The standard security handler: permission value, the /O and /U entries,
// the file key and the per-object encryption of strings and streams:
// RC4 in revision 2 (40-bit keys) and 3 (128-bit keys), AES-128 in revision 4
// (/AESV2) and AES-256 in revision 6 (/AESV3, the hardened key derivation of
// PDF 2.0). Pure functions apart from the random salts and IVs; the document
// keeps the state and writes the results.
#pragma once

#include "../core/cxx20.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

enum class TPDFCriptoOption {
    coPrint,
    coModifyStructure,
    coCopyInformation,
    coModifyAnnotation,
    coPrintHi,
    coFillAnnotation,
    coExtractInfo,
    coAssemble,
};

enum class TPDFKeyLength { kl40, kl128 };

// The cipher and revision of the handler. RC4 is what old readers know
// (PDF 2.0 deprecates it); AES256 is the one PDF 2.0 recommends.
enum class TPDFEncryption { RC4_40, RC4_128, AES128, AES256 };

// The command line's spelling: "rc4-40", "rc4-128", "aes-128", "aes-256".
const char* EncryptionName(TPDFEncryption e);
bool ParseEncryption(std::string_view name, TPDFEncryption& e);

// The RC4 key length of a method (kl128 for the AES ones, which use the
// permission bits of the 128-bit revision).
constexpr TPDFKeyLength KeyLengthOf(TPDFEncryption e)
{
    return e == TPDFEncryption::RC4_40 ? TPDFKeyLength::kl40 : TPDFKeyLength::kl128;
}

// A set of TPDFCriptoOption.
class TPDFCriptoOptions {
public:
    constexpr TPDFCriptoOptions() = default;
    constexpr TPDFCriptoOptions(std::initializer_list<TPDFCriptoOption> options)
    {
        for (auto o : options)
            Include(o);
    }
    static constexpr TPDFCriptoOptions All() { return FromBits(0xFF); }
    static constexpr TPDFCriptoOptions FromBits(std::uint8_t bits)
    {
        TPDFCriptoOptions s;
        s.bits_ = bits;
        return s;
    }

    constexpr bool Has(TPDFCriptoOption o) const { return (bits_ & Bit(o)) != 0; }
    constexpr TPDFCriptoOptions& Include(TPDFCriptoOption o) { bits_ |= Bit(o); return *this; }
    constexpr TPDFCriptoOptions& Exclude(TPDFCriptoOption o)
    {
        bits_ = static_cast<std::uint8_t>(bits_ & ~Bit(o));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TPDFCriptoOptions&) const = default;

private:
    static constexpr std::uint8_t Bit(TPDFCriptoOption o)
    {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(o));
    }
    std::uint8_t bits_ = 0;
};

// The document property's type carries this spelling.
using TPDFCtiptoOptions = TPDFCriptoOptions;

using PasswordBlock = std::array<std::uint8_t, 32>;

// The 32-byte padding string of the standard security handler.
extern const PasswordBlock kPasswordPadding;

// Key bytes n of the file key: 5 for kl40, 16 for kl128.
std::size_t FileKeyBytes(TPDFKeyLength keyLength);

// A password as the user typed it (UTF-8) in the bytes the standard
// handler of revisions 2 to 4 (RC4, AES-128) hashes: PDFDocEncoding, one
// byte a character. A character PDFDocEncoding has no code for, or bytes
// that are not UTF-8, raise pdf::Error naming it.
std::string PasswordToPdfDocEncoding(std::string_view utf8);

// A password (UTF-8) prepared for revision 6 (AES-256): SASLprep (mapping,
// NFKC, prohibited characters, bidirectional rule), as PDF 2.0 asks.
// Prohibited or unassigned characters and bytes that are not UTF-8 raise
// pdf::Error.
std::string PasswordSaslPrep(std::string_view utf8);

// A password's bytes cut to 32, completed with the head of the padding string.
PasswordBlock PreparePassword(std::string_view password);

// The options with those the standard ties to them: coPrintHi brings
// coPrint, coModifyAnnotation brings coFillAnnotation, coCopyInformation
// brings coExtractInfo.
TPDFCriptoOptions WithImpliedPermissions(TPDFCriptoOptions options);

// /P: the base of the revision plus one bit per option the revision knows,
// after WithImpliedPermissions.
std::int32_t ComputePermissions(TPDFCriptoOptions options, TPDFKeyLength keyLength);

// The /O value. An empty owner password stands for the user password.
PasswordBlock ComputeOValue(std::string_view ownerPassword, std::string_view userPassword,
                            TPDFKeyLength keyLength);

// The file key (FileKeyBytes bytes). fileID is the 32 hex digits of the
// document identifier; anything else raises pdf::Error.
std::vector<std::uint8_t> ComputeFileKey(std::string_view userPassword, const PasswordBlock& oValue,
                                         std::int32_t permissions, std::string_view fileID,
                                         TPDFKeyLength keyLength);

// Source of the random tail of a kl128 /U value; each call gives one number,
// of which 32 + (number mod 200) becomes a byte. An empty source means the
// system's random generator.
using RandomSource = std::function<std::uint32_t()>;

// The /U value. For kl128 its last 16 bytes are random (see RandomSource).
PasswordBlock ComputeUValue(const std::vector<std::uint8_t>& fileKey, std::string_view fileID,
                            TPDFKeyLength keyLength, const RandomSource& random = {});

// The per-object cipher: RC4, or AES in CBC mode with a random IV before
// the data (which makes it 17 to 32 bytes longer).
enum class TObjectCipher { RC4, AESV2, AESV3 };

// What the document keeps for encrypting: on or off, the file key and its length.
struct SecurityState {
    bool enabled = false;
    std::vector<std::uint8_t> key;  // FileKeyBytes(keyLength) bytes; 32 for AESV3
    TPDFKeyLength keyLength = TPDFKeyLength::kl40;
    TObjectCipher cipher = TObjectCipher::RC4;
};

// The key of one object (generation 0): for RC4 10 bytes (kl40) or 16
// (kl128); for AESV2 16 bytes (the digest with "sAlT"); for AESV3 the file
// key itself. Raises pdf::Error when the state's key does not have the
// length it claims.
std::vector<std::uint8_t> ObjectKey(const SecurityState& state, std::uint32_t objectNumber);

// Whether encryption keeps the length of the data (RC4 or off), so that it
// can be done in place.
bool KeepsLength(const SecurityState& state);

// Encryption with the key of the object that holds the data; when the state
// is not enabled the data comes back unchanged.
std::string EncryptString(const SecurityState& state, std::string_view text,
                          std::uint32_t objectNumber);
// hexText is pairs of hex digits; the bytes they stand for are encrypted and
// written back as upper-case pairs. Odd length or a non-hex digit raises
// pdf::Error (when enabled).
std::string EncryptHexString(const SecurityState& state, std::string_view hexText,
                             std::uint32_t objectNumber);
// In place; the length does not change. AES states raise pdf::Error here
// (see KeepsLength): use EncryptString for them.
void EncryptStream(const SecurityState& state, void* data, std::size_t size,
                   std::uint32_t objectNumber);
void EncryptStream(const SecurityState& state, std::string& data, std::uint32_t objectNumber);
void EncryptStream(const SecurityState& state, std::vector<std::uint8_t>& data,
                   std::uint32_t objectNumber);

// The body lines of the encryption dictionary, without line ends and without
// the "<<" / ">>" framing: "/Filter /Standard", "/V 1" "/R 2" (kl40) or
// "/V 2" "/R 3" "/Length 128" (kl128), "/P " + permissions, then
// "/O (" + escaped O + ")" and "/U (" + escaped U + ")".
std::vector<std::string> EncryptionDictionaryLines(TPDFKeyLength keyLength,
                                                   std::int32_t permissions,
                                                   const PasswordBlock& oValue,
                                                   const PasswordBlock& uValue);

// The values of revision 6 (AES-256): /U and /O (48 bytes: hash, validation
// salt, key salt), /UE and /OE (the file key wrapped under each password,
// 32 bytes) and /Perms (16 bytes).
struct Revision6Entries {
    std::string u, o, ue, oe, perms;
};

// The hardened hash of PDF 2.0 (revision 6) of a password (UTF-8, at most
// 127 bytes used), an 8-byte salt and the 48-byte /U value (empty for the
// user password's own hashes). 32 bytes.
std::string HardenedHash(std::string_view password, std::string_view salt, std::string_view userKey);

// Revision 6 entries for a 32-byte file key; salts and the tail of /Perms
// come from the system's random generator. An empty owner password stands
// for the user password. A key of any other length raises pdf::Error.
Revision6Entries ComputeRevision6(std::string_view userPassword, std::string_view ownerPassword,
                                  const std::vector<std::uint8_t>& fileKey, std::int32_t permissions);

// Body lines of the encryption dictionary of any method, as
// EncryptionDictionaryLines; for AES the crypt filter (/CF, /StmF, /StrF)
// too, and for AES256 /OE, /UE and /Perms. o and u are the /O and /U bytes
// (32, or 48 for AES256).
std::vector<std::string> EncryptionDictionaryLines(TPDFEncryption method, std::int32_t permissions,
                                                   std::string_view o, std::string_view u,
                                                   const Revision6Entries* r6 = nullptr);

}  // namespace pdf
