/*
 * Reads facts about the process's user from the environment and the password database, and builds
 * per-user pipe names by base64-encoding the user name after a prefix. Encoding uses the standard
 * alphabet with '=' padding. Decoding ignores whitespace and padding, so unpadded input is
 * accepted too.
 */
#include "platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

/* A field of the password database's entry of the process's user. */
template <typename F> std::string passwd_field (F field)
{
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    long size = sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf (size > 0 ? size_t (size) : 16384);
    struct passwd pw, *result = nullptr;
    // A zero return with a null result means no entry for the uid; that and any error both yield
    // an empty string.
    if (getpwuid_r (getuid (), &pw, buf.data (), buf.size (), &result) == 0 && result)
        return field (*result);
    return {};
}

} // namespace

std::string user_name ()
{
    return passwd_field ([] (const struct passwd &pw) { return std::string (pw.pw_name); });
}

// HOME wins when set and non-empty, then the password entry, then "/".
std::string home_dir ()
{
    const char *home = getenv ("HOME");
    if (home && *home)
        return home;
    std::string dir =
        passwd_field ([] (const struct passwd &pw) { return std::string (pw.pw_dir); });
    return dir.empty () ? std::string ("/") : dir;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode (const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *> (data);
    std::string out;
    // Four characters per started group of three bytes: a length of 5 reserves 8.
    out.reserve ((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==": 'M' (0x4D) makes v 0x4D0000, indexes 19 and
    // 16, so "TQ==".
    if (len - i == 1) {
        unsigned v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (len - i == 2) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64_decode (const std::string &text, std::string *out)
{
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            clean += c;
    while (!clean.empty () && clean.back () == '=')
        clean.pop_back ();
    // Without padding, a length of 4k+1 cannot come from whole bytes, because one leftover
    // character holds only six bits.
    if (clean.size () % 4 == 1)
        return false;
    std::string result;
    unsigned acc = 0;
    int bits = 0;
    for (char c : clean) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            return false;
        acc = (acc << 6) | unsigned (v);
        bits += 6;
        // Each character adds six bits and a byte is emitted once eight are held: "TQ" gives 12
        // bits, one byte 0x4D, and the last four bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            result += char ((acc >> bits) & 0xff);
        }
    }
    *out = std::move (result);
    return true;
}

// With user null the process's own user name is encoded.
std::string user_pipe_name (const std::string &prefix, const std::string *user)
{
    std::string name = user ? *user : user_name ();
    return prefix + base64_encode (name);
}

} // namespace platform
