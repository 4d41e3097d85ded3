// The standard security handler: permission value, the /O and /U entries,
// the file key and the per-object RC4 encryption of strings and streams
// (revision 2 with 40-bit keys, revision 3 with 128-bit keys). Pure functions;
// the document keeps the state and writes the results.
#pragma once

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

// A password's bytes cut to 32, completed with the head of the padding string.
PasswordBlock PreparePassword(std::string_view password);

// /P: the base of the revision plus one bit per option the revision knows.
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
// of which 32 + (number mod 200) becomes a byte. An empty source means a
// generator seeded from the clock at the moment of the call.
using RandomSource = std::function<std::uint32_t()>;

// The /U value. For kl128 its last 16 bytes are random (see RandomSource).
PasswordBlock ComputeUValue(const std::vector<std::uint8_t>& fileKey, std::string_view fileID,
                            TPDFKeyLength keyLength, const RandomSource& random = {});

// What the document keeps for encrypting: on or off, the file key and its length.
struct SecurityState {
    bool enabled = false;
    std::vector<std::uint8_t> key;  // FileKeyBytes(keyLength) bytes
    TPDFKeyLength keyLength = TPDFKeyLength::kl40;
};

// The RC4 key of one object (generation 0): 10 bytes for kl40, 16 for kl128.
// Raises pdf::Error when the state's key does not have the length it claims.
std::vector<std::uint8_t> ObjectKey(const SecurityState& state, std::uint32_t objectNumber);

// Encryption with the key of the object that holds the data; when the state
// is not enabled the data comes back unchanged.
std::string EncryptString(const SecurityState& state, std::string_view text,
                          std::uint32_t objectNumber);
// hexText is pairs of hex digits; the bytes they stand for are encrypted and
// written back as upper-case pairs. Odd length or a non-hex digit raises
// pdf::Error (when enabled).
std::string EncryptHexString(const SecurityState& state, std::string_view hexText,
                             std::uint32_t objectNumber);
// In place; the length does not change.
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

}  // namespace pdf
