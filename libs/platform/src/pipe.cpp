/*
 * Provides named local pipes as Unix stream sockets in a private runtime folder for each user. A
 * pipe name is mapped to a socket path through runtime_dir and pipe_socket_path. pipe_listen binds
 * that path, replacing a stale socket but never a live one, and pipe_accept and pipe_connect both
 * check through SO_PEERCRED that the other end runs under the caller's uid. read_full and
 * write_full move exact byte counts over the resulting descriptors, retrying on EINTR and short
 * transfers. Errors come back as -1 or an empty string, with the reason in the optional err.
 */
#include "platform/pipe.h"

#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <openssl/sha.h>

namespace platform {

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";
// sun_path holds 108 bytes with its NUL.
const size_t kMaxSocketPath = sizeof (((struct sockaddr_un *)nullptr)->sun_path) - 1;

void set_err (std::string *err, const std::string &what)
{
    if (err)
        *err = what;
}

std::string errno_text (const std::string &what)
{
    return what + ": " + strerror (errno);
}

// Gives the 40 lowercase hex digits of the SHA-1 of s, high nibble first.
std::string sha1_hex (const std::string &s)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1 (reinterpret_cast<const unsigned char *> (s.data ()), s.size (), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// An empty path returns false without touching err, since it comes from a pipe_socket_path call
// that has already reported why. A path that is too long is refused rather than cut.
bool fill_address (const std::string &path, struct sockaddr_un *addr, std::string *err)
{
    if (path.empty ())
        return false;
    if (path.size () > kMaxSocketPath) {
        set_err (err, "socket path too long: " + path);
        return false;
    }
    memset (addr, 0, sizeof (*addr));
    addr->sun_family = AF_UNIX;
    memcpy (addr->sun_path, path.c_str (), path.size () + 1);
    return true;
}

// SO_PEERCRED gives the credentials the peer had when the connection was made.
int peer_uid (int fd, uid_t *uid)
{
    struct ucred cred;
    socklen_t len = sizeof (cred);
    if (getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0)
        return -1;
    *uid = cred.uid;
    return 0;
}

} // namespace

// Uses a subfolder of XDG_RUNTIME_DIR, or a folder under /tmp named with the uid when that
// variable is unset or empty. The folder is accepted only if it is a real folder owned by the
// caller, and any group or other permission bits are then cleared.
std::string runtime_dir (std::string *err)
{
    std::string dir;
    const char *xdg = getenv ("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        dir = std::string (xdg) + "/tindervale";
    else
        dir = "/tmp/tindervale-" + std::to_string (getuid ());

    if (mkdir (dir.c_str (), 0700) < 0 && errno != EEXIST) {
        set_err (err, errno_text ("cannot create " + dir));
        return {};
    }
    struct stat st;
    // lstat rather than stat, so a symbolic link placed at the name fails the folder test instead
    // of being followed.
    if (lstat (dir.c_str (), &st) < 0) {
        set_err (err, errno_text ("cannot stat " + dir));
        return {};
    }
    if (!S_ISDIR (st.st_mode)) {
        set_err (err, dir + " is not a folder");
        return {};
    }
    if (st.st_uid != getuid ()) {
        set_err (err, dir + " belongs to another user");
        return {};
    }
    if ((st.st_mode & 077) != 0 && chmod (dir.c_str (), 0700) < 0) {
        set_err (err, errno_text ("cannot make " + dir + " private"));
        return {};
    }
    return dir;
}

// Works out which runtime folder another process would use, without creating or checking it, by
// applying the same rules as runtime_dir to that process's environment.
std::string process_runtime_dir (pid_t pid)
{
    if (pid == getpid ()) {
        const char *xdg = getenv ("XDG_RUNTIME_DIR");
        return xdg && *xdg ? std::string (xdg) + "/tindervale"
                           : "/tmp/tindervale-" + std::to_string (getuid ());
    }
    // A process that is not ours has an unreadable environment; a zombie an
    // empty one.
    std::vector<std::string> vars;
    if (!process_environment (pid, &vars))
        return {};
    const std::string key = "XDG_RUNTIME_DIR=";
    std::string xdg;
    // If the variable appears more than once, the last entry is used. The /tmp fallback is built
    // from the caller's uid, not the target's.
    for (const std::string &var : vars)
        if (var.compare (0, key.size (), key) == 0)
            xdg = var.substr (key.size ());
    return !xdg.empty () ? xdg + "/tindervale" : "/tmp/tindervale-" + std::to_string (getuid ());
}

// A leading kPipePrefix is removed and each '/' becomes '-', so the name stays a single file in
// the runtime folder: "app/main" becomes "<runtime>/app-main". If that path exceeds
// kMaxSocketPath, it is replaced by "h-" plus the SHA-1 hex of the stripped name, 42 characters
// after the slash.
std::string pipe_socket_path (const std::string &runtime, const std::string &pipe_name)
{
    std::string name = pipe_name;
    if (name.compare (0, sizeof (kPipePrefix) - 1, kPipePrefix) == 0)
        name = name.substr (sizeof (kPipePrefix) - 1);
    std::string flat = name;
    for (char &c : flat)
        if (c == '/')
            c = '-';
    std::string path = runtime + "/" + flat;
    if (path.size () > kMaxSocketPath)
        path = runtime + "/h-" + sha1_hex (name);
    return path;
}

std::string pipe_socket_path (const std::string &pipe_name, std::string *err)
{
    std::string runtime = runtime_dir (err);
    if (runtime.empty ())
        return {};
    return pipe_socket_path (runtime, pipe_name);
}

// Returns a listening descriptor or -1. If bind finds the path taken, a trial connect tells a live
// server, which is refused, from a leftover socket file, which is unlinked and bound again.
int pipe_listen (const std::string &pipe_name, std::string *err)
{
    std::string path = pipe_socket_path (pipe_name, err);
    struct sockaddr_un addr;
    if (!fill_address (path, &addr, err))
        return -1;

    int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_err (err, errno_text ("socket"));
        return -1;
    }
    if (bind (fd, (struct sockaddr *)&addr, sizeof (addr)) < 0) {
        if (errno != EADDRINUSE) {
            set_err (err, errno_text ("bind " + path));
            close (fd);
            return -1;
        }
        // A socket file is there: refuse a live server, replace a dead one.
        int probe = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && connect (probe, (struct sockaddr *)&addr, sizeof (addr)) == 0;
        if (probe >= 0)
            close (probe);
        if (alive) {
            set_err (err, "another server listens on " + path);
            close (fd);
            return -1;
        }
        unlink (path.c_str ());
        if (bind (fd, (struct sockaddr *)&addr, sizeof (addr)) < 0) {
            set_err (err, errno_text ("bind " + path));
            close (fd);
            return -1;
        }
    }
    // Restricts the socket file to its owner, on top of the private folder.
    chmod (path.c_str (), 0600);
    if (listen (fd, SOMAXCONN) < 0) {
        set_err (err, errno_text ("listen " + path));
        close (fd);
        return -1;
    }
    return fd;
}

// Blocks for one connection. A peer under another uid is closed and reported as -1, so callers get
// -1 both for failures and for refused peers.
int pipe_accept (int listen_fd, std::string *err)
{
    int fd;
    do {
        fd = accept4 (listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_err (err, errno_text ("accept"));
        return -1;
    }
    uid_t uid;
    if (peer_uid (fd, &uid) < 0) {
        set_err (err, errno_text ("cannot read peer credentials"));
        close (fd);
        return -1;
    }
    if (uid != getuid ()) {
        set_err (err, "refused a peer of uid " + std::to_string (uid));
        close (fd);
        return -1;
    }
    return fd;
}

int pipe_connect (const std::string &pipe_name, std::string *err)
{
    std::string path = pipe_socket_path (pipe_name, err);
    struct sockaddr_un addr;
    if (!fill_address (path, &addr, err))
        return -1;
    int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_err (err, errno_text ("socket"));
        return -1;
    }
    int rc;
    do {
        rc = connect (fd, (struct sockaddr *)&addr, sizeof (addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        set_err (err, errno_text ("connect " + path));
        close (fd);
        return -1;
    }
    // The folder is private, but check the server too: we may hand it secrets.
    uid_t uid;
    // A failure to read the server's uid is treated the same as a mismatch.
    if (peer_uid (fd, &uid) < 0 || uid != getuid ()) {
        set_err (err, "server of " + path + " runs as another user");
        close (fd);
        return -1;
    }
    return fd;
}

// Resolving the path goes through runtime_dir, which creates the folder if it is missing; nothing
// is removed when that fails.
void pipe_unlink (const std::string &pipe_name)
{
    std::string path = pipe_socket_path (pipe_name);
    if (!path.empty ())
        unlink (path.c_str ());
}

// Reads exactly len bytes. End of file before that is -1, as is any error other than EINTR, and
// the bytes already read stay in buf.
int read_full (int fd, void *buf, size_t len)
{
    auto *p = static_cast<char *> (buf);
    while (len > 0) {
        ssize_t n = read (fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= size_t (n);
    }
    return 0;
}

int write_full (int fd, const void *buf, size_t len)
{
    const auto *p = static_cast<const char *> (buf);
    while (len > 0) {
        // MSG_NOSIGNAL: a peer that went away is an error, not a SIGPIPE.
        ssize_t n = send (fd, p, len, MSG_NOSIGNAL);
        // send fails with ENOTSOCK on pipes and regular files, so those descriptors fall back to
        // write.
        if (n < 0 && errno == ENOTSOCK)
            n = write (fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= size_t (n);
    }
    return 0;
}

} // namespace platform
