// Values sealed with a key the instances share (AES-256-GCM, a random
// nonce for each value): what Redis and its files hold of a password is
// unreadable without the key.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace zandrel::serve {

class TSecretBox {
public:
    // The key from a file of at least 32 bytes of random text (its first
    // line, hashed); throws with the reason when it cannot be used.
    static TSecretBox FromFile(const std::string& path);
    explicit TSecretBox(const std::array<unsigned char, 32>& key) : key_(key) {}

    // Nonce, ciphertext and tag; bound to context (a job's id), so that a
    // value cannot be moved to another job.
    std::string Seal(const std::string& plain, const std::string& context) const;
    // Nothing when the value was not sealed with this key and context.
    std::optional<std::string> Open(const std::string& sealed, const std::string& context) const;

private:
    std::array<unsigned char, 32> key_;
};

}  // namespace zandrel::serve
