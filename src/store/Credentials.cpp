/*
 * Encrypts credentials into text that fits a database column and decrypts them again, using
 * libsodium's secretbox. protect builds nonce, MAC and ciphertext in one buffer, encodes it as
 * base64 and puts the marker in front; reveal takes the same steps backwards. Both get the key
 * from key(), which reads the file once and keeps the result.
 */
#include "Credentials.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace tarnwick::store {

namespace {

constexpr std::string_view kMarker = "twk1:";

void initSodium()
{
    // Repeated calls are fine: sodium_init returns 1 when it has already run, and only a negative
    // value is a failure.
    if (sodium_init() < 0)
        throw CredentialError("libsodium could not be initialised");
}

}  // namespace

Credentials::Credentials(std::string keyPath) : keyPath_(std::move(keyPath)) {}

// substr stops at the end of the text, so a value shorter than the marker just compares unequal.
bool Credentials::isProtected(std::string_view stored) { return stored.substr(0, kMarker.size()) == kMarker; }

const std::array<unsigned char, 32>& Credentials::key() const
{
    if (key_)
        return *key_;
    std::ifstream in(keyPath_, std::ios::binary);
    if (!in)
        throw CredentialError("credential key " + keyPath_ + " cannot be read: " + std::strerror(errno));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::array<unsigned char, 32> key{};
    static_assert(sizeof key == crypto_secretbox_KEYBYTES);
    // The size must match exactly: a 32-byte key with a line break after it is 33 bytes and is
    // refused. key_ is set only after this check, so a failed read is tried again on the next
    // call.
    if (bytes.size() != key.size())
        throw CredentialError("credential key " + keyPath_ + " is not a key of " + std::to_string(key.size()) +
                              " bytes");
    std::memcpy(key.data(), bytes.data(), key.size());
    key_ = key;
    return *key_;
}

std::string Credentials::protect(std::string_view plain) const
{
    initSodium();
    const auto& k = key();
    // For 8 characters this is 24 + 16 + 8 = 48 bytes, which become 64 of base64 and 69 with the
    // marker. The nonce is drawn anew each time, since one must not repeat under the same key;
    // equal passwords thus give different texts.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, k.data());
    std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, which is cut off here.
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(kMarker) + encoded;
}

std::string Credentials::reveal(std::string_view stored) const
{
    if (!isProtected(stored))
        return std::string(stored);
    initSodium();
    std::string_view encoded = stored.substr(kMarker.size());
    // Base64 decodes to fewer bytes than it has characters, so this is room enough.
    std::vector<unsigned char> box(encoded.size());
    std::size_t length = 0;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw CredentialError("a stored credential is damaged and cannot be read");
    const auto& k = key();
    // Cannot wrap below zero, because the check above refused anything shorter than nonce and MAC.
    std::size_t plainLength = length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string plain(plainLength, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, length - crypto_secretbox_NONCEBYTES,
                                   box.data(), k.data()) != 0)
        throw CredentialError("a stored credential cannot be decrypted with the key " + keyPath_);
    return plain;
}

}  // namespace tarnwick::store
