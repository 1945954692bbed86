/*
 * Checks the repository crypto routines against reference vectors and against their own round
 * trips: key derivation, the password magic, wrapped random keys, salt generation and block
 * encryption. Helpers build cipher contexts from hex vectors and run encrypt or decrypt. On
 * success they copy the output and free the library's buffer; on failure they check that the call
 * left a null output and a zero length. Tests cover versions 1 to 4 where they apply. They also
 * pass malformed salts, random keys, magics, lengths and ciphertexts and expect -1 from each call.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "crypt.h"
#include "crypto_vectors.h"

namespace {

// Lets a context live in a unique_ptr, so it is freed with lumv_crypt_free even when an ASSERT
// ends the test early.
struct CryptFree {
    void operator() (LumvCrypt *c) const { lumv_crypt_free (c); }
};
using CryptPtr = std::unique_ptr<LumvCrypt, CryptFree>;

// Vector hex may be shorter or longer than the library expects, so resize pads the key and iv with
// zero bytes or cuts them. lumv_crypt_new then always reads full-length buffers.
CryptPtr make_crypt (int version, const std::string &key_hex, const std::string &iv_hex)
{
    auto key = from_hex (key_hex);
    auto iv = from_hex (iv_hex);
    key.resize (LUMV_ENC_KEY_LEN);
    iv.resize (LUMV_ENC_IV_LEN);
    return CryptPtr (lumv_crypt_new (version, key.data (), iv.data ()));
}

// Runs lumv_encrypt or lumv_decrypt and checks that a failure leaves no
// output behind.
struct CipherResult {
    // Return code of the call: 0 on success, and the tests expect -1 on every failure.
    int ret;
    // Output bytes on success and empty otherwise; it may hold NUL bytes, so the length is kept
    // explicitly.
    std::string data;
};

CipherResult run (bool encrypt, const std::string &in, LumvCrypt *crypt)
{
    // A non-null pointer and a negative length act as sentinels: a failing call must reset them to
    // nullptr and 0 itself, or the EXPECTs below fail.
    char *out = (char *)0x1;
    int out_len = -1;
    int ret = encrypt ? lumv_encrypt (&out, &out_len, in.data (), (int)in.size (), crypt)
                      : lumv_decrypt (&out, &out_len, in.data (), (int)in.size (), crypt);
    CipherResult r{ret, {}};
    if (ret == 0) {
        // Copies exactly out_len bytes before g_free releases the library's buffer, so the result
        // outlives that buffer.
        r.data.assign (out, out_len);
        g_free (out);
    } else {
        EXPECT_EQ (out, nullptr);
        EXPECT_EQ (out_len, 0);
    }
    return r;
}

// Turns a hex vector into raw bytes, embedded zeros included, for use as cipher input.
std::string bytes (const std::string &hex)
{
    auto v = from_hex (hex);
    return std::string (v.begin (), v.end ());
}

// Library id for tests that need one but have no vector of their own.
const char *kRepoId = "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60";
// A well-formed salt of 64 hex digits; the bad salts in SaltsAreCheckedBeforeUse are this value
// with one digit dropped, added or changed.
const char *kSaltA = "9f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a14";

} // namespace

TEST (Crypt, DerivedKeysMatchReference)
{
    // Each vector gives data, salt and version, and the derived key and iv must equal its expected
    // hex.
    for (const auto &v : kKeyVectors) {
        SCOPED_TRACE (std::string ("version ") + std::to_string (v.enc_version) + " data " +
                      v.data);
        unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
        // Filling with 0xee first makes any byte the derivation leaves unwritten show up as a
        // mismatch, instead of leftover stack contents.
        memset (key, 0xee, sizeof (key));
        memset (iv, 0xee, sizeof (iv));
        ASSERT_EQ (lumv_derive_key (v.data, (int)strlen (v.data), v.enc_version, v.salt, key, iv),
                   0);
        EXPECT_EQ (to_hex (key, sizeof (key)), v.key);
        EXPECT_EQ (to_hex (iv, sizeof (iv)), v.iv);
    }
}

TEST (Crypt, MagicMatchesReferenceAndChecksPassword)
{
    for (const auto &v : kMagicVectors) {
        SCOPED_TRACE (std::string ("version ") + std::to_string (v.enc_version) + " passwd " +
                      v.passwd);
        char magic[LUMV_MAGIC_HEX_LEN + 1];
        ASSERT_EQ (lumv_generate_magic (v.enc_version, v.repo_id, v.passwd, v.salt, magic), 0);
        EXPECT_STREQ (magic, v.magic);
        // Version 1 magics are 32 hex digits and later versions 64.
        EXPECT_EQ (strlen (magic), v.enc_version == 1 ? 32u : 64u);

        EXPECT_EQ (lumv_verify_repo_passwd (v.repo_id, v.passwd, v.magic, v.enc_version, v.salt),
                   0);
        // A wrong password must give -1, the same code as every other refusal here.
        EXPECT_EQ (lumv_verify_repo_passwd (v.repo_id, "wrong", v.magic, v.enc_version, v.salt),
                   -1);
        // The library id is part of what the magic covers.
        EXPECT_EQ (lumv_verify_repo_passwd ("1b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60", v.passwd,
                                            v.magic, v.enc_version, v.salt),
                   -1);
    }
}

TEST (Crypt, VerifyRefusesUnsupportedVersionsAndBadMagic)
{
    // Index 4 is used as the version 4 vector; the assert stops the test if the table order
    // changes.
    const auto &v4 = kMagicVectors[4];
    ASSERT_EQ (v4.enc_version, 4);
    // Versions outside 1 to 4 are refused even when every other input is correct.
    for (int version : {0, 5, -1})
        EXPECT_EQ (lumv_verify_repo_passwd (v4.repo_id, v4.passwd, v4.magic, version, v4.salt), -1)
            << version;
    // The magic of another version, an upper-case copy and a missing one.
    EXPECT_EQ (lumv_verify_repo_passwd (v4.repo_id, v4.passwd, kMagicVectors[1].magic, 4, v4.salt),
               -1);
    // Upper-casing the correct magic makes it fail, so the match is exact and case-sensitive
    // against lower-case hex.
    std::string upper = v4.magic;
    for (auto &c : upper)
        c = (char)toupper ((unsigned char)c);
    EXPECT_EQ (lumv_verify_repo_passwd (v4.repo_id, v4.passwd, upper.c_str (), 4, v4.salt), -1);
    // A null magic must be refused with -1.
    EXPECT_EQ (lumv_verify_repo_passwd (v4.repo_id, v4.passwd, nullptr, 4, v4.salt), -1);
}

TEST (Crypt, SaltsAreCheckedBeforeUse)
{
    struct Case {
        const char *name;
        const char *salt;
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"63 digits", "9f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a1"},
        {"65 digits", "9f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a140"},
        {"non-hex digit", "9f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a1g"},
        {"space inside", "9f3c2a71e4b85d06c1f7a2e39b4d8c50 16e2a7d3b9c4e81a05f6d2c7b3e9a14"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (c.name);
        unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
        char out[LUMV_RANDOM_KEY_HEX_LEN + 1];
        // Versions 3 and 4 read the salt, so every routine that takes one must refuse each bad
        // case.
        for (int version : {3, 4}) {
            EXPECT_EQ (lumv_derive_key ("data", 4, version, c.salt, key, iv), -1);
            EXPECT_EQ (lumv_generate_magic (version, kRepoId, "secret", c.salt, out), -1);
            EXPECT_EQ (lumv_generate_random_key ("secret", version, c.salt, out), -1);
            // A well-formed random key is passed, so the -1 can only come from the salt.
            EXPECT_EQ (lumv_decrypt_repo_enc_key (version, "secret",
                                                  kRandomKeyVectors[2].random_key, c.salt, key, iv),
                       -1);
        }
        // Below version 3 the salt text is not read.
        EXPECT_EQ (lumv_derive_key ("data", 4, 2, c.salt, key, iv), 0);
    }
}

TEST (Crypt, FileKeyFromReferenceRandomKey)
{
    for (const auto &v : kRandomKeyVectors) {
        SCOPED_TRACE (std::string ("version ") + std::to_string (v.enc_version));
        unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
        // Unwraps the stored random key with the password and salt into the file key and iv.
        ASSERT_EQ (
            lumv_decrypt_repo_enc_key (v.enc_version, v.passwd, v.random_key, v.salt, key, iv), 0);
        EXPECT_EQ (to_hex (key, sizeof (key)), v.file_key);
        EXPECT_EQ (to_hex (iv, sizeof (iv)), v.file_iv);

        // A wrong password must fail outright rather than yield some other key.
        EXPECT_EQ (
            lumv_decrypt_repo_enc_key (v.enc_version, "wrong", v.random_key, v.salt, key, iv), -1);
    }
}

TEST (Crypt, FileKeyOfVersionOneAndZero)
{
    // Version 1 keeps no random key: the file key is derived from the password.
    const auto &v1 = kKeyVectors[1];
    ASSERT_EQ (v1.enc_version, 1);
    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
    // Version 1 takes no random key or salt, so both are null. The password is the data of a key
    // vector, and the result must equal that vector's derived key and iv.
    ASSERT_EQ (lumv_decrypt_repo_enc_key (1, v1.data, nullptr, nullptr, key, iv), 0);
    EXPECT_EQ (to_hex (key, sizeof (key)), v1.key);
    EXPECT_EQ (to_hex (iv, sizeof (iv)), v1.iv);

    // Version 0 is refused even with a real random key.
    EXPECT_EQ (
        lumv_decrypt_repo_enc_key (0, "secret", kRandomKeyVectors[0].random_key, nullptr, key, iv),
        -1);
}

TEST (Crypt, RandomKeysAreCheckedBeforeUse)
{
    const auto &v = kRandomKeyVectors[0];
    std::string good = v.random_key;
    std::string bad_digit = good;
    // Puts one non-hex character at position 40 of an otherwise valid random key.
    bad_digit[40] = 'x';
    struct Case {
        const char *name;
        const char *random_key;
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"95 digits", nullptr},
        {"97 digits", nullptr},
        {"non-hex digit", bad_digit.c_str ()},
    };
    // The good key is 96 digits, so one digit fewer or more gives the 95 and 97 cases. The strings
    // are built here because the table only holds pointers into them.
    std::string short_key = good.substr (0, 95), long_key = good + "0";
    cases[2].random_key = short_key.c_str ();
    cases[3].random_key = long_key.c_str ();

    for (const auto &c : cases) {
        SCOPED_TRACE (c.name);
        unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
        char out[LUMV_RANDOM_KEY_HEX_LEN + 1];
        // Both routines must check the random key text before unwrapping it.
        EXPECT_EQ (
            lumv_decrypt_repo_enc_key (v.enc_version, v.passwd, c.random_key, v.salt, key, iv), -1);
        EXPECT_EQ (
            lumv_update_random_key (v.passwd, c.random_key, "new", v.enc_version, v.salt, out), -1);
    }
}

TEST (Crypt, RandomKeyRoundTrip)
{
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE (version);
        // Version 2 takes no salt, so null is passed; versions 3 and 4 use kSaltA.
        const char *salt = version >= 3 ? kSaltA : nullptr;
        char rk1[LUMV_RANDOM_KEY_HEX_LEN + 1], rk2[LUMV_RANDOM_KEY_HEX_LEN + 1];
        ASSERT_EQ (lumv_generate_random_key ("secret", version, salt, rk1), 0);
        ASSERT_EQ (lumv_generate_random_key ("secret", version, salt, rk2), 0);
        EXPECT_EQ (strlen (rk1), (size_t)LUMV_RANDOM_KEY_HEX_LEN);
        // Two calls with the same password and salt give different keys, so each call draws fresh
        // random bytes.
        EXPECT_STRNE (rk1, rk2);

        unsigned char key1[LUMV_ENC_KEY_LEN], iv1[LUMV_ENC_IV_LEN];
        unsigned char key2[LUMV_ENC_KEY_LEN], iv2[LUMV_ENC_IV_LEN];
        ASSERT_EQ (lumv_decrypt_repo_enc_key (version, "secret", rk1, salt, key1, iv1), 0);
        ASSERT_EQ (lumv_decrypt_repo_enc_key (version, "secret", rk2, salt, key2, iv2), 0);
        // Different random keys also unwrap to different file keys.
        EXPECT_NE (to_hex (key1, sizeof (key1)), to_hex (key2, sizeof (key2)));
        // Password matching is case-sensitive.
        EXPECT_EQ (lumv_decrypt_repo_enc_key (version, "Secret", rk1, salt, key2, iv2), -1);

        // A new password: the file key stays, the old password stops working.
        char rk_new[LUMV_RANDOM_KEY_HEX_LEN + 1];
        // Rewraps the same file key under a new password that holds non-ASCII UTF-8 bytes.
        ASSERT_EQ (lumv_update_random_key ("secret", rk1, "n\303\274w", version, salt, rk_new), 0);
        EXPECT_STRNE (rk_new, rk1);
        ASSERT_EQ (lumv_decrypt_repo_enc_key (version, "n\303\274w", rk_new, salt, key2, iv2), 0);
        EXPECT_EQ (to_hex (key1, sizeof (key1)), to_hex (key2, sizeof (key2)));
        EXPECT_EQ (to_hex (iv1, sizeof (iv1)), to_hex (iv2, sizeof (iv2)));
        // The old password no longer opens the rewrapped key.
        EXPECT_EQ (lumv_decrypt_repo_enc_key (version, "secret", rk_new, salt, key2, iv2), -1);
        // Rewrapping needs the current password and fails with a wrong one.
        EXPECT_EQ (lumv_update_random_key ("wrong", rk1, "other", version, salt, rk_new), -1);

        // Blocks encrypted with the recovered key come back.
        CryptPtr crypt (lumv_crypt_new (version, key1, iv1));
        // 5000 bytes is 312 blocks plus 8 bytes, so the last block is padded; the pattern i*13,
        // cut to a char, keeps the blocks from being alike.
        std::string block (5000, '\0');
        for (size_t i = 0; i < block.size (); i++)
            block[i] = (char)(i * 13);
        auto enc = run (true, block, crypt.get ());
        ASSERT_EQ (enc.ret, 0);
        auto dec = run (false, enc.data, crypt.get ());
        ASSERT_EQ (dec.ret, 0);
        EXPECT_EQ (dec.data, block);
    }
}

TEST (Crypt, GeneratedSaltsAreRandomHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; i++) {
        char salt[LUMV_REPO_SALT_HEX_LEN + 1];
        ASSERT_EQ (lumv_generate_repo_salt (salt), 0);
        ASSERT_EQ (strlen (salt), (size_t)LUMV_REPO_SALT_HEX_LEN);
        // Every character must be a lower-case hex digit.
        EXPECT_EQ (strspn (salt, "0123456789abcdef"), (size_t)LUMV_REPO_SALT_HEX_LEN);
        seen.insert (salt);
        // Good enough to derive keys with.
        unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
        EXPECT_EQ (lumv_derive_key ("d", 1, 4, salt, key, iv), 0);
    }
    // The set keeps one entry per distinct salt, so all four generated salts must differ.
    EXPECT_EQ (seen.size (), 4u);
}

TEST (Crypt, BlocksMatchReferenceCipher)
{
    for (const auto &v : kBlockVectors) {
        SCOPED_TRACE (std::string ("version ") + std::to_string (v.enc_version) + " plain " +
                      v.plain);
        // Reuses one context for both directions: encryption must give the vector's ciphertext
        // exactly, and decrypting that ciphertext must give back the plain text.
        CryptPtr crypt = make_crypt (v.enc_version, v.key, v.iv);
        auto enc = run (true, bytes (v.plain), crypt.get ());
        ASSERT_EQ (enc.ret, 0);
        EXPECT_EQ (to_hex (enc.data.data (), enc.data.size ()), v.cipher);
        auto dec = run (false, bytes (v.cipher), crypt.get ());
        ASSERT_EQ (dec.ret, 0);
        EXPECT_EQ (to_hex (dec.data.data (), dec.data.size ()), v.plain);
    }
}

TEST (Crypt, VersionOneContextKeepsHalfTheKey)
{
    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
    // Different fill bytes for the key and iv, so each can be told apart in the hex below.
    memset (key, 0x5a, sizeof (key));
    memset (iv, 0x11, sizeof (iv));
    CryptPtr v1 (lumv_crypt_new (1, key, iv));
    CryptPtr v2 (lumv_crypt_new (2, key, iv));
    std::string half;
    for (int i = 0; i < 16; i++)
        half += "5a";
    // The expected hex is 64 digits, so the key field holds 32 bytes. Version 1 keeps the first 16
    // and zeroes the rest, while version 2 keeps all 32.
    EXPECT_EQ (to_hex (v1->key, sizeof (v1->key)), half + std::string (32, '0'));
    EXPECT_EQ (to_hex (v2->key, sizeof (v2->key)), to_hex (key, sizeof (key)));
    // In version 1 the iv is kept whole.
    EXPECT_EQ (to_hex (v1->iv, sizeof (v1->iv)), to_hex (iv, sizeof (iv)));
}

TEST (Crypt, EncryptedLengths)
{
    CryptPtr crypt = make_crypt (4, kBlockVectors[0].key, kBlockVectors[0].iv);
    struct Case {
        int in_len;
        int out_len;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {100000, 100016}};
    for (const auto &c : cases) {
        auto r = run (true, std::string (c.in_len, 'x'), crypt.get ());
        ASSERT_EQ (r.ret, 0) << c.in_len;
        EXPECT_EQ ((int)r.data.size (), c.out_len) << c.in_len;
    }
}

TEST (Crypt, BadParametersAreRefused)
{
    CryptPtr crypt = make_crypt (2, kBlockVectors[0].key, kBlockVectors[0].iv);
    char *out = nullptr;
    int out_len = 0;
    const char buf[64] = {0};

    // Encrypt refuses an empty or negative length, a null input and a null context.
    EXPECT_EQ (lumv_encrypt (&out, &out_len, buf, 0, crypt.get ()), -1);
    EXPECT_EQ (lumv_encrypt (&out, &out_len, buf, -16, crypt.get ()), -1);
    EXPECT_EQ (lumv_encrypt (&out, &out_len, nullptr, 16, crypt.get ()), -1);
    EXPECT_EQ (lumv_encrypt (&out, &out_len, buf, 16, nullptr), -1);

    // Lengths that are no whole number of blocks fail before any cipher work.
    for (int len : {0, -16, 1, 15, 47})
        EXPECT_EQ (lumv_decrypt (&out, &out_len, buf, len, crypt.get ()), -1) << len;
    // Decrypt also refuses a null input and a null context.
    EXPECT_EQ (lumv_decrypt (&out, &out_len, nullptr, 16, crypt.get ()), -1);
    EXPECT_EQ (lumv_decrypt (&out, &out_len, buf, 16, nullptr), -1);
    // After all these refusals out is still null, so no buffer was handed out.
    EXPECT_EQ (out, nullptr);
}

TEST (Crypt, CorruptedCiphertextFailsCleanly)
{
    for (int version : {1, 2, 3, 4}) {
        SCOPED_TRACE (version);
        CryptPtr crypt = make_crypt (version, kBlockVectors[0].key, kBlockVectors[0].iv);
        std::string plain (100, 'p');
        auto enc = run (true, plain, crypt.get ());
        ASSERT_EQ (enc.ret, 0);
        // 100 bytes pad to 112, which is seven blocks; the cut below drops the seventh.
        ASSERT_EQ (enc.data.size (), 112u);

        // A flipped byte in the last block spoils its padding.
        std::string flipped = enc.data;
        flipped[flipped.size () - 1] ^= 0x40;
        // Decrypt must report -1 rather than return the damaged block.
        EXPECT_EQ (run (false, flipped, crypt.get ()).ret, -1);

        // A ciphertext cut short by a block ends in data, not padding.
        EXPECT_EQ (run (false, enc.data.substr (0, 96), crypt.get ()).ret, -1);

        // The wrong key.
        auto other = make_crypt (version, kBlockVectors[1].iv + std::string (kBlockVectors[1].iv),
                                 kBlockVectors[0].iv);
        // The second context's key is another vector's iv hex written twice, and decryption under
        // it must fail.
        EXPECT_EQ (run (false, enc.data, other.get ()).ret, -1);
    }
}
