// Expected values computed by vectors.py, independently of the daemon.
#ifndef TV_TEST_CRYPTO_VECTORS_H
#define TV_TEST_CRYPTO_VECTORS_H

#include <string>
#include <vector>

// One derivation case: data and salt go in, and the key and iv for the given enc_version come out
// as lower-case hex.
struct KeyVector {
    int enc_version;
    const char *data;
    const char *salt;
    const char *key;
    const char *iv;
};

struct MagicVector {
    int enc_version;
    const char *repo_id;
    const char *passwd;
    const char *salt;
    const char *magic;
};

// Like MagicVector, plus the hash algorithm name, its parameter text and the expected hash.
struct PwdHashVector {
    int enc_version;
    const char *repo_id;
    const char *passwd;
    const char *salt;
    const char *algo;
    const char *params;
    const char *hash;
};

// A wrapped random key for passwd and salt, with the file key and iv it must unwrap to, as hex.
struct RandomKeyVector {
    int enc_version;
    const char *passwd;
    const char *salt;
    const char *random_key;
    const char *file_key;
    const char *file_iv;
};

struct BlockVector {
    int enc_version;
    const char *key;
    const char *iv;
    const char *plain;
    const char *cipher;
};

#include "vectors.inc"

// Written here rather than taken from the daemon's utilities, so that the
// tests do not check the code with itself.
inline std::string to_hex (const void *data, size_t len)
{
    // Lower-case digits, because results are compared as text with the lower-case hex in the
    // vectors.
    static const char digits[] = "0123456789abcdef";
    const auto *p = static_cast<const unsigned char *> (data);
    std::string out;
    for (size_t i = 0; i < len; i++) {
        // Example: byte 0x3f gives digits[3] and then digits[15], so "3f".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::vector<unsigned char> from_hex (const std::string &hex)
{
    std::vector<unsigned char> out;
    // Only whole pairs are read, so an odd trailing digit is dropped: "abc" gives the single byte
    // 0xab.
    for (size_t i = 0; i + 1 < hex.size (); i += 2)
        out.push_back ((unsigned char)std::stoi (hex.substr (i, 2), nullptr, 16));
    return out;
}

#endif
