/*
 * Makes a fresh libsodium key pair on construction and hands out its public half and detached
 * signatures as base64 text.
 */
#pragma once

// A signing key made where it is used (a test, a fuzz target); its private half never leaves it.

#include <cstdlib>
#include <sodium.h>
#include <string>
#include <string_view>

namespace velmot::test {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair()
    {
        // A repeated call returns 1, not an error, so several pairs can be made in one process.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(publicKey, secretKey);
    }
    static std::string base64(const unsigned char* bytes, size_t size)
    {
        // The encoded length counts a closing NUL, which the resize below drops: a 64-byte
        // signature needs 89 bytes and gives 88 characters.
        std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    }
    std::string publicBase64() const { return base64(publicKey, sizeof publicKey); }
    std::string sign(std::string_view bytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            secretKey);
        return base64(signature, sizeof signature);
    }
};

} // namespace velmot::test
