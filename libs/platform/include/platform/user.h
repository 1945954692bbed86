/*
 * The current user and the texts derived from it.
 */
#ifndef PLATFORM_USER_H
#define PLATFORM_USER_H

#include <cstddef>
#include <string>

namespace platform {

/* The login name of the process's user (the Windows user name on Windows).
 * Empty when it cannot be read. */
std::string user_name();

/* Standard Base64 of `len` bytes, with padding and without line breaks. */
std::string base64_encode(const void *data, size_t len);
inline std::string base64_encode(const std::string &s) { return base64_encode(s.data(), s.size()); }

/* Decodes standard Base64 (padding optional, whitespace ignored). False
 * for any other character or a bad length. */
bool base64_decode(const std::string &text, std::string *out);

/* The name of a per-user pipe: `prefix` followed by the Base64 of the user
 * name, e.g. "\\.\pipe\lumivar_" + base64(user). Uses user_name() when
 * `user` is null. */
std::string user_pipe_name(const std::string &prefix, const std::string *user = nullptr);

} // namespace platform

#endif
