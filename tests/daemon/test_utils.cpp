/*
 * Unit tests of the daemon's utility helpers, grouped by area: UTF-8 repair, hex and SHA-1, id and
 * UUID checks, the raw id hash, JSON members, zlib, tokenizing, small string helpers and UTF-16
 * conversion. Tests share no state; random_bytes gives reproducible input from a seed, and
 * LogCapture records default-domain log lines so failure paths are checked by the message they
 * log.
 */
#include "utils.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST (UtilsReplaceInvalidUtf8, Table)
{
    struct Case {
        const char *name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii untouched", "abc", "abc"},
        {"stray 0xff",
         "a\xff"
         "b",
         "a?b"},
        {"two-byte char kept", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"three-byte char kept", "\xe2\x82\xac!", "\xe2\x82\xac!"},
        {"four-byte char kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence at end", "ab\xe2\x82", "ab??"},
        // Checking goes on after the bad byte: the following ASCII survives.
        {"truncated sequence before ascii", "\xe2\x82x", "??x"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"overlong three-byte", "\xe0\x80\xaf", "???"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"embedded NUL is valid", std::string ("a\0b", 3), std::string ("a\0b", 3)},
    };
    for (auto &c : cases) {
        std::string buf = c.in;
        // The full size is passed rather than strlen, so the embedded-NUL case reaches the byte
        // after the NUL.
        replace_invalid_utf8 (buf.data (), buf.size ());
        EXPECT_EQ (buf, c.out) << c.name;
    }
}

TEST (UtilsReplaceInvalidUtf8, StopsAtLength)
{
    // Holds 'a', two 0xff bytes and the terminating NUL; only the first two bytes are examined, so
    // the second 0xff survives.
    char buf[] = "a\xff\xff";
    replace_invalid_utf8 (buf, 2);
    EXPECT_EQ (std::string (buf, 3), std::string ("a?\xff"));
}

TEST (UtilsHex, RawToHex)
{
    const unsigned char raw[] = {0x00, 0xff, 0x1a};
    // Two hex digits per raw byte plus the NUL that the string comparison needs.
    char hex[7];
    rawdata_to_hex (raw, hex, 3);
    EXPECT_STREQ (hex, "00ff1a");
}

TEST (UtilsHex, HexToRaw)
{
    // n counts raw bytes, read from 2*n hex digits; ret is 0 on success and -1 on any non-hex
    // digit, and "Ab" shows both letter cases are accepted.
    struct Case {
        const char *in;
        int n;
        int ret;
        std::vector<unsigned char> out;
    } cases[] = {
        {"Ab", 1, 0, {0xab}}, {"00ff", 2, 0, {0x00, 0xff}}, {"0g", 1, -1, {}}, {"g0", 1, -1, {}},
        {"0", 1, -1, {}}, // too short: the NUL is not a digit
        {"abzz", 2, -1, {}},
    };
    for (auto &c : cases) {
        // Prefilled with 0x55 to detect writes: a failing call must leave every byte untouched,
        // even when the first pair is good, as in "abzz".
        std::vector<unsigned char> out (c.n, 0x55);
        EXPECT_EQ (hex_to_rawdata (c.in, out.data (), c.n), c.ret) << c.in;
        if (c.ret == 0)
            EXPECT_EQ (out, c.out) << c.in;
        else // no partial output
            EXPECT_EQ (out, std::vector<unsigned char> (c.n, 0x55)) << c.in;
    }
}

TEST (UtilsHex, RoundTripOfASha1)
{
    unsigned char sha1[20], back[20];
    // A length of -1 hashes up to the terminating NUL.
    calculate_sha1 (sha1, "abc", -1);
    char hex[41];
    rawdata_to_hex (sha1, hex, 20);
    EXPECT_STREQ (hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Decoding the 40 digits must restore the same 20 bytes.
    ASSERT_EQ (hex_to_rawdata (hex, back, 20), 0);
    EXPECT_EQ (memcmp (sha1, back, 20), 0);

    // An explicit length covers only that prefix.
    calculate_sha1 (sha1, "abcdef", 3);
    rawdata_to_hex (sha1, hex, 20);
    EXPECT_STREQ (hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Valid ids are exactly 40 lowercase hex characters; uppercase, a non-hex letter, a wrong length,
// the empty string and NULL all fail.
TEST (UtilsIds, ObjectIdValidity)
{
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {std::string (40, '0'), true},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {std::string (39, '0'), false},
        {std::string (41, '0'), false},
        {"A9993e364706816aba3e25717850c26c9cd0d89d", false},
        {"g9993e364706816aba3e25717850c26c9cd0d89d", false},
        {"", false},
    };
    for (auto &c : cases)
        EXPECT_EQ (is_object_id_valid (c.id.c_str ()), c.valid) << c.id;
    EXPECT_FALSE (is_object_id_valid (NULL));
}

// Unlike object ids, UUIDs accept uppercase hex; the length must be 36 with hyphens at fixed
// positions.
TEST (UtilsIds, UuidValidity)
{
    struct Case {
        const char *id;
        bool valid;
    } cases[] = {
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", true},
        {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", false},   // 35 characters
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789a", false}, // 37 characters
        {"0a1b2c3d04e5f-6789-abcd-ef0123456789", false},  // hyphen misplaced
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", false},
        {"", false},
    };
    for (auto &c : cases)
        EXPECT_EQ (is_uuid_valid (c.id), c.valid) << c.id;
    EXPECT_FALSE (is_uuid_valid (NULL));
}

TEST (UtilsIds, GeneratedUuidsAreValidLowerCaseAndDistinct)
{
    char *a = gen_uuid ();
    char *b = gen_uuid ();
    EXPECT_TRUE (is_uuid_valid (a));
    EXPECT_EQ (strlen (a), (size_t)LUMV_UUID_LEN);
    // Generated ids contain no uppercase letter, even though the validator would accept one.
    for (const char *p = a; *p; p++)
        EXPECT_FALSE (g_ascii_isupper (*p));
    EXPECT_STRNE (a, b);
    g_free (a);
    g_free (b);
}

TEST (UtilsIds, RawIdHashAndEqual)
{
    // Expected values follow h = h * 31 + byte over bytes 0..19: with only byte 19 set to 1 the
    // hash is 1, and setting byte 18 as well gives 1 * 31 + 1 = 32.
    unsigned char a[20] = {0}, b[20] = {0};
    EXPECT_EQ (raw_id_hash (a), 0u);
    a[19] = 1;
    EXPECT_EQ (raw_id_hash (a), 1u);
    a[18] = 1; // 31 * 1 + 1
    EXPECT_EQ (raw_id_hash (a), 32u);
    // All twenty bytes count, in 32-bit unsigned arithmetic.
    memset (b, 0xff, 20);
    // Reference value over twenty 0xff bytes; it wraps in guint32, so the function must wrap the
    // same way.
    guint32 h = 0;
    for (int i = 0; i < 20; i++)
        h = h * 31 + 0xff;
    EXPECT_EQ (raw_id_hash (b), h);
    memcpy (b, a, 20);
    EXPECT_TRUE (raw_id_equal (a, b));
    // Flipping a bit of the first byte shows that byte takes part in the comparison.
    b[0] ^= 1;
    EXPECT_FALSE (raw_id_equal (a, b));
}

TEST (UtilsJson, MemberAccess)
{
    // json_object_set_new hands its new string reference to obj, so the json_decref at the end
    // releases every member.
    json_t *obj = json_object ();
    json_object_set_int_member (obj, "n", 5000000000LL);
    json_object_set_string_member (obj, "s", "text");
    json_object_set_new (obj, "str_num", json_string ("7"));
    EXPECT_EQ (json_object_get_int_member (obj, "n"), 5000000000LL);
    EXPECT_STREQ (json_object_get_string_member (obj, "s"), "text");
    // An absent member and a member of the wrong type both read as 0 for integers and NULL for
    // strings.
    EXPECT_EQ (json_object_get_int_member (obj, "missing"), 0);
    EXPECT_EQ (json_object_get_int_member (obj, "str_num"), 0);
    EXPECT_EQ (json_object_get_string_member (obj, "n"), nullptr);
    EXPECT_EQ (json_object_get_string_member (obj, "missing"), nullptr);
    EXPECT_TRUE (json_object_has_member (obj, "s"));
    EXPECT_FALSE (json_object_has_member (obj, "missing"));
    // Setting an existing key replaces its value even when the type changes from string to
    // integer.
    json_object_set_int_member (obj, "s", 3); // replaces
    EXPECT_EQ (json_object_get_int_member (obj, "s"), 3);
    json_decref (obj);
}

// The same seed gives the same bytes on every run; the cast keeps the low 8 bits of each 32-bit
// draw.
std::vector<unsigned char> random_bytes (size_t n, unsigned seed)
{
    std::mt19937 gen (seed);
    std::vector<unsigned char> v (n);
    for (auto &c : v)
        c = (unsigned char)gen ();
    return v;
}

TEST (UtilsZlib, RoundTrip)
{
    // The 16384- and 16385-byte inputs differ by one byte to cover a length on each side of that
    // size.
    std::vector<std::vector<unsigned char>> inputs = {
        {'x'},
        std::vector<unsigned char> (16384, 'a'),
        std::vector<unsigned char> (16385, 'b'),
        std::vector<unsigned char> (200000, 'c'), // compresses far below one window
        random_bytes (100000, 1),                 // compressed output spans many windows
    };
    for (auto &in : inputs) {
        unsigned char *z = nullptr, *back = nullptr;
        int zlen = 0, backlen = 0;
        ASSERT_EQ (zlib_compress (in.data (), (int)in.size (), &z, &zlen), 0) << in.size ();
        ASSERT_EQ (zlib_decompress (z, zlen, &back, &backlen), 0) << in.size ();
        // The length is checked before memcmp, so the comparison never reads past the end of back.
        ASSERT_EQ ((size_t)backlen, in.size ());
        EXPECT_EQ (memcmp (back, in.data (), in.size ()), 0) << in.size ();
        g_free (z);
        g_free (back);
    }
}

/* Collects the default domain's log lines while alive. */
struct LogCapture {
    std::vector<std::string> lines;
    guint id;
    LogCapture () { id = g_log_set_handler (NULL, G_LOG_LEVEL_MASK, handler, this); }
    ~LogCapture () { g_log_remove_handler (NULL, id); }
    static void handler (const gchar *, GLogLevelFlags, const gchar *msg, gpointer self)
    {
        static_cast<LogCapture *> (self)->lines.push_back (msg);
    }
    // Matches whole lines exactly, so expected texts must include the trailing newline.
    bool has (const std::string &line) const
    {
        for (auto &l : lines)
            if (l == line)
                return true;
        return false;
    }
};

TEST (UtilsZlib, Failures)
{
    LogCapture log;
    unsigned char *out = nullptr;
    int outlen = 0;
    unsigned char byte = 0;
    // Zero-length input fails with -1 in both directions and logs the empty-input message checked
    // below.
    EXPECT_EQ (zlib_compress (&byte, 0, &out, &outlen), -1);
    EXPECT_EQ (zlib_decompress (&byte, 0, &out, &outlen), -1);
    EXPECT_TRUE (log.has ("Empty input for zlib, invalid.\n"));

    std::vector<unsigned char> in = random_bytes (50000, 2);
    unsigned char *z = nullptr;
    int zlen = 0;
    ASSERT_EQ (zlib_compress (in.data (), (int)in.size (), &z, &zlen), 0);
    // Cut short anywhere, also inside the last window and just before the
    // checksum ends, the stream fails instead of returning partial data.
    for (int cut : {1, 2, zlen / 2, zlen - 4, zlen - 1}) {
        // Reset for each cut so the null check below reflects only this call.
        out = nullptr;
        log.lines.clear ();
        EXPECT_EQ (zlib_decompress (z, cut, &out, &outlen), -1) << cut;
        EXPECT_EQ (out, nullptr);
        EXPECT_TRUE (log.has ("Failed to inflate.\n")) << cut;
    }
    // Garbage is refused.
    unsigned char junk[] = "not a zlib stream at all";
    // sizeof includes the array's trailing NUL in the input.
    EXPECT_EQ (zlib_decompress (junk, sizeof (junk), &out, &outlen), -1);
    g_free (z);
}

TEST (UtilsStrtok, Table)
{
    struct Case {
        const char *in;
        const char *delim;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a b  c", " ", {"a", "b", "c"}},
        {"  lead and trail  ", " ", {"lead", "and", "trail"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"single", " ", {"single"}},
    };
    for (auto &c : cases) {
        std::string buf = c.in;
        std::vector<std::string> got;
        char *save = nullptr;
        // save carries the position between calls; passing NULL as the first argument continues
        // the same string. Runs of delimiters, including leading and trailing ones, yield no empty
        // tokens.
        for (char *t = lumv_strtok_r (buf.data (), c.delim, &save); t;
             t = lumv_strtok_r (NULL, c.delim, &save))
            got.push_back (t);
        EXPECT_EQ (got, c.tokens) << c.in;
        // Once exhausted it keeps answering nothing.
        EXPECT_EQ (lumv_strtok_r (NULL, c.delim, &save), nullptr) << c.in;
    }
}

TEST (UtilsStrings, EmlAndLists)
{
    // Something must come before ".eml", the match ignores case, and a longer extension or NULL is
    // refused.
    EXPECT_FALSE (is_eml_file (".eml"));
    EXPECT_TRUE (is_eml_file ("x.EML"));
    EXPECT_TRUE (is_eml_file ("dir/mail.eml"));
    EXPECT_FALSE (is_eml_file ("x.emlx"));
    EXPECT_FALSE (is_eml_file (NULL));

    GList *list = NULL;
    list = g_list_prepend (list, g_strdup ("a"));
    list = g_list_prepend (list, g_strdup ("b"));
    // Frees the list together with the g_strdup'd strings it holds; neither is used afterwards.
    string_list_free (list); // the sanitizer build checks for leaks
}

TEST (UtilsEncoding, Utf16RoundTrip)
{
    // A two-byte character lands at UTF-16 index 3 as 0xe9, and a four-byte character becomes the
    // surrogate pair starting at index 5.
    const char *text = "caf\xc3\xa9 \xf0\x9f\x98\x80";
    gunichar2 *w = utf8_to_wchar (text);
    ASSERT_NE (w, nullptr);
    EXPECT_EQ (w[3], 0xe9);
    EXPECT_EQ (w[5], 0xd83d); // surrogate pair
    char *back = wchar_to_utf8 (w);
    EXPECT_STREQ (back, text);
    g_free (w);
    g_free (back);
    EXPECT_EQ (utf8_to_wchar (NULL), nullptr);
    EXPECT_EQ (wchar_to_utf8 (NULL), nullptr);
    // Invalid input in either direction, a stray UTF-8 byte or an unpaired high surrogate, gives
    // NULL rather than partial output.
    EXPECT_EQ (utf8_to_wchar ("\xff"), nullptr);
    const gunichar2 lone_surrogate[] = {0xd800, 0};
    EXPECT_EQ (wchar_to_utf8 (lone_surrogate), nullptr);
}

} // namespace
