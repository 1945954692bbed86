/*
 * Starts the daemon binary in a forked child whose HOME and runtime folder lie in a private
 * temporary folder, and reaches it over the Unix socket of its pipe. start forks and execs the
 * binary. wait_exit reaps the child with a non-blocking waitpid and resets m_pid once it has
 * collected the exit. connect_pipe retries until the socket accepts or the child has ended.
 * raw_call frames one request as a four-byte little-endian length followed by compact JSON, and
 * reads the reply in the same frame.
 */
#include "daemon_process.h"

#include "platform/pipe.h"
#include "platform/user.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace tvtest {

namespace {

// Loops because a stream socket may take fewer bytes than asked. MSG_NOSIGNAL makes a closed peer
// return an error instead of raising SIGPIPE, so a daemon that exits during a call shows up as a
// false return.
bool write_all (int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *> (buf);
    while (len > 0) {
        ssize_t n = send (fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t (n);
    }
    return true;
}

bool read_all (int fd, void *buf, size_t len)
{
    char *p = static_cast<char *> (buf);
    while (len > 0) {
        ssize_t n = read (fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t (n);
    }
    return true;
}

} // namespace

DaemonProcess::DaemonProcess ()
{
    mkdir (m_dir.join ("home").c_str (), 0700);
    mkdir (m_dir.join ("run").c_str (), 0700);
    mkdir (m_dir.join ("conf").c_str (), 0700);
    mkdir (m_dir.join ("conf/logs").c_str (), 0700);
}

// Kills and reaps the child so it does not outlive the test. This is skipped once wait_exit has
// collected the exit and set m_pid to -1.
DaemonProcess::~DaemonProcess ()
{
    if (m_pid > 0) {
        kill (m_pid, SIGKILL);
        waitpid (m_pid, nullptr, 0);
    }
}

std::vector<std::string> DaemonProcess::standard_args () const
{
    return {"-c", conf (), "-d", m_dir.join ("data"), "-w", m_dir.join ("worktrees")};
}

void DaemonProcess::start (const std::vector<std::string> &args,
                           const std::map<std::string, std::string> &env)
{
    std::map<std::string, std::string> vars;
    // Splits each entry at its first '=', so a value that itself contains '=' stays whole. Entries
    // without '=' are dropped.
    for (char **e = environ; *e; e++) {
        const char *eq = strchr (*e, '=');
        if (eq)
            vars[std::string (*e, size_t (eq - *e))] = eq + 1;
    }
    vars["HOME"] = home ();
    vars["XDG_RUNTIME_DIR"] = m_dir.join ("run");
    // Removed before the overrides so a debug setting from the runner's own environment never
    // reaches the daemon; a test can still set it through env.
    vars.erase ("LUMIVAR_DEBUG");
    // An empty value means remove, so {"LUMIVAR_DEBUG", ""} leaves the variable unset rather than
    // empty.
    for (auto &kv : env) {
        if (kv.second.empty ())
            vars.erase (kv.first);
        else
            vars[kv.first] = kv.second;
    }
    std::vector<std::string> env_strings;
    for (auto &kv : vars)
        env_strings.push_back (kv.first + "=" + kv.second);

    // argv and envp point into bin, args_copy and env_strings, so those must stay alive across the
    // fork; the child execs from its copy of them.
    std::vector<char *> argv;
    std::string bin = TV_DAEMON_BIN;
    argv.push_back (bin.data ());
    std::vector<std::string> args_copy = args;
    for (auto &a : args_copy)
        argv.push_back (a.data ());
    argv.push_back (nullptr);
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back (s.data ());
    envp.push_back (nullptr);

    std::string out_path = m_dir.join ("stdout"), err_path = m_dir.join ("stderr");
    m_pid = fork ();
    if (m_pid < 0)
        throw std::runtime_error ("fork failed");
    // In the child, stdout and stderr go to files in the temporary folder so out() and err() can
    // read them later. Status 127 marks a failed exec.
    if (m_pid == 0) {
        int out = open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open (err_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (out, 1);
        dup2 (err, 2);
        execve (argv[0], argv.data (), envp.data ());
        _exit (127);
    }
}

int DaemonProcess::wait_exit (int timeout_ms)
{
    if (m_pid <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now () + std::chrono::milliseconds (timeout_ms);
    for (;;) {
        int status;
        // Polls every 10 ms until the deadline. A death by signal returns -1, the same as a
        // timeout.
        pid_t r = waitpid (m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }
        if (std::chrono::steady_clock::now () > deadline)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool DaemonProcess::running ()
{
    if (m_pid <= 0)
        return false;
    int status;
    return waitpid (m_pid, &status, WNOHANG) == 0;
}

std::string DaemonProcess::pipe_path () const
{
    std::string name = platform::user_pipe_name (platform::kDaemonPipePrefix);
    return platform::pipe_socket_path (m_dir.join ("run") + "/tindervale", name);
}

int DaemonProcess::connect_pipe (int timeout_ms)
{
    struct sockaddr_un addr;
    memset (&addr, 0, sizeof (addr));
    addr.sun_family = AF_UNIX;
    std::string path = pipe_path ();
    // A path that cannot fit in sun_path together with its terminating NUL cannot be connected to,
    // so this fails at once.
    if (path.size () >= sizeof (addr.sun_path))
        return -1;
    memcpy (addr.sun_path, path.c_str (), path.size () + 1);
    auto deadline = std::chrono::steady_clock::now () + std::chrono::milliseconds (timeout_ms);
    for (;;) {
        int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect (fd, (struct sockaddr *)&addr, sizeof (addr)) == 0)
            return fd;
        close (fd);
        // Stops early when the child has already exited, so a daemon that failed at start-up does
        // not cost the whole timeout.
        if (std::chrono::steady_clock::now () > deadline || (m_pid > 0 && !running ()))
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

json_t *raw_call (int fd, const char *service, json_t *request)
{
    json_t *msg = json_pack ("{s:s, s:O}", "service", service, "request", request);
    char *text = json_dumps (msg, JSON_COMPACT);
    json_decref (msg);
    // The length is written low byte first: 300 bytes of JSON give the header bytes 2C 01 00 00.
    uint32_t len = (uint32_t)strlen (text);
    unsigned char header[4] = {(unsigned char)len, (unsigned char)(len >> 8),
                               (unsigned char)(len >> 16), (unsigned char)(len >> 24)};
    bool sent = write_all (fd, header, 4) && write_all (fd, text, len);
    free (text);
    if (!sent)
        return nullptr;

    if (!read_all (fd, header, 4))
        return nullptr;
    uint32_t reply_len =
        header[0] | (header[1] << 8) | (header[2] << 16) | ((uint32_t)header[3] << 24);
    // A length above 64 MiB is refused before the string is allocated, so a garbled header cannot
    // cause a huge allocation.
    if (reply_len > 64u * 1024 * 1024)
        return nullptr;
    std::string reply (reply_len, '\0');
    if (!read_all (fd, reply.data (), reply_len))
        return nullptr;
    return json_loadb (reply.data (), reply.size (), 0, nullptr);
}

} // namespace tvtest
