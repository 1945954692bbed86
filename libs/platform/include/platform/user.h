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
std::string user_name ();

/* The user's home folder: $HOME, else the password database's entry. */
std::string home_dir ();

/* Standard Base64 of `len` bytes, with padding and without line breaks. */
std::string base64_encode (const void *data, size_t len);
inline std::string base64_encode (const std::string &s)
{
    return base64_encode (s.data (), s.size ());
}

/* Decodes standard Base64 (padding optional, whitespace ignored). False
 * for any other character or a bad length. */
bool base64_decode (const std::string &text, std::string *out);

/* Prefixes of the per-user pipes: the daemon's RPC service, the file-manager
 * extension's pipe to the client, and the client's single-instance service. */
inline constexpr char kDaemonPipePrefix[] = "\\\\.\\pipe\\lumivar_";
inline constexpr char kExtensionPipePrefix[] = "\\\\.\\pipe\\lumivar_ext_pipe_";
inline constexpr char kClientPipePrefix[] = "\\\\.\\pipe\\lumivar_client_";

/* The name of a per-user pipe: `prefix` followed by the Base64 of the user
 * name, e.g. kDaemonPipePrefix + base64(user). Uses user_name() when
 * `user` is null; an unknown user gives the prefix alone. */
std::string user_pipe_name (const std::string &prefix, const std::string *user = nullptr);

} // namespace platform

#endif
