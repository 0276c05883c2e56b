#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::store {

class CredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name of the credential key, beside the programs.
inline constexpr std::string_view kCredentialKeyFile = "tarnwick.key";

// Protects the credential columns (communities and passwords) with a secret
// key kept outside the database. A protected value starts with a marker; a
// value without it is a plain value from an older file and passes through
// unchanged until its row is saved again.
class Credentials {
public:
    // The key is read from keyPath when it is first needed.
    explicit Credentials(std::string keyPath);

    static bool isProtected(std::string_view stored);

    // The value to store: always protected. Throws CredentialError when the key is unusable.
    std::string protect(std::string_view plain) const;
    // The plain value: a plain stored value as it is, a protected one
    // decrypted. Throws CredentialError when the key is missing or wrong,
    // never returns a garbage value.
    std::string reveal(std::string_view stored) const;

    const std::string& keyPath() const { return keyPath_; }

private:
    const std::array<unsigned char, 32>& key() const;

    std::string keyPath_;
    mutable std::optional<std::array<unsigned char, 32>> key_;
};

}  // namespace tarnwick::store
