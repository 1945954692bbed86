/*
 * Installs a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that writes a text dump
 * (signal, code, fault address, pid and backtrace) to "<id>.dmp" in the folder given at install.
 * It then calls the callback with that folder, the id and whether the write worked.
 * crash_handler_install fills the single global record the handler reads, so a later call replaces
 * the folder, callback and context. After the dump the signal is raised again under its default
 * action, so the process still ends as it would have.
 */
#include "platform/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace platform {

struct CrashHandler {
    char dump_dir[PATH_MAX];
    CrashDumpCallback callback;
    void *context;
};

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const size_t kAltStackSize = 256 * 1024;
const int kMaxFrames = 128;

CrashHandler g_handler;
// Set on the first entry, so a second crashing thread, or a fault inside the dump itself, skips
// straight to the default action.
volatile sig_atomic_t g_in_handler = 0;

/* Everything below runs inside the signal handler: no allocation, no
 * stdio, no locks. */

void append (char *buf, size_t size, const char *text)
{
    // Appends what fits and always keeps a NUL: with size 8, "abc" plus "defgh" gives "abcdefg".
    size_t len = strlen (buf);
    while (*text && len + 1 < size)
        buf[len++] = *text++;
    buf[len] = '\0';
}

void append_unsigned (char *buf, size_t size, unsigned long value, unsigned base)
{
    char digits[32];
    int n = 0;
    // A do-while, so 0 still gives "0"; digits come out least significant first and are reversed
    // below, so 255 in base 16 gives "ff".
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < (int)sizeof (digits));
    char text[33];
    for (int i = 0; i < n; i++)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    append (buf, size, text);
}

const char *signal_name (int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

/* A new random id in the lower-case UUID layout 8-4-4-4-12. */
void make_dump_id (char id[37])
{
    unsigned char raw[16];
    ssize_t got = getrandom (raw, sizeof (raw), GRND_NONBLOCK);
    if (got != (ssize_t)sizeof (raw)) {
        /* No entropy this early: the pid and the time keep ids apart. */
        unsigned long seed =
            (unsigned long)getpid () * 2654435761UL ^ (unsigned long)time (nullptr);
        for (size_t i = 0; i < sizeof (raw); i++) {
            seed = seed * 6364136223846793005UL + 1442695040888963407UL;
            raw[i] = (unsigned char)(seed >> 56);
        }
    }
    // Sets the version 4 and variant bits so the id has the form of a random UUID.
    raw[6] = (raw[6] & 0x0f) | 0x40;
    raw[8] = (raw[8] & 0x3f) | 0x80;
    // 16 bytes give 32 hex digits and 4 dashes, which is 36 characters plus the NUL, hence id[37].
    int pos = 0;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id[pos++] = '-';
        id[pos++] = "0123456789abcdef"[raw[i] >> 4];
        id[pos++] = "0123456789abcdef"[raw[i] & 15];
    }
    id[pos] = '\0';
}

bool write_dump (const char *path, int sig, const siginfo_t *info)
{
    // O_EXCL and O_NOFOLLOW make an existing file or a symbolic link at the path fail the write
    // instead of being overwritten or followed.
    int fd = open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;

    char head[512] = "crash dump\nsignal: ";
    append_unsigned (head, sizeof (head), (unsigned long)sig, 10);
    append (head, sizeof (head), " (");
    append (head, sizeof (head), signal_name (sig));
    append (head, sizeof (head), ")\ncode: ");
    append_unsigned (head, sizeof (head), info ? (unsigned long)(unsigned)info->si_code : 0, 10);
    append (head, sizeof (head), "\naddress: 0x");
    append_unsigned (head, sizeof (head), info ? (unsigned long)info->si_addr : 0, 16);
    append (head, sizeof (head), "\npid: ");
    append_unsigned (head, sizeof (head), (unsigned long)getpid (), 10);
    append (head, sizeof (head), "\nbacktrace:\n");
    crash_write (fd, head);

    void *frames[kMaxFrames];
    int n = backtrace (frames, kMaxFrames);
    backtrace_symbols_fd (frames, n, fd);

    // EINVAL means the file cannot be synced and is not counted as an error; any other fsync or
    // close error reports the dump as not written.
    bool ok = fsync (fd) == 0 || errno == EINVAL;
    return close (fd) == 0 && ok;
}

void crash_signal_handler (int sig, siginfo_t *info, void *ucontext)
{
    int saved_errno = errno;

    if (!g_in_handler) {
        g_in_handler = 1;

        char id[37];
        make_dump_id (id);
        char path[PATH_MAX + 64] = "";
        append (path, sizeof (path), g_handler.dump_dir);
        append (path, sizeof (path), "/");
        append (path, sizeof (path), id);
        append (path, sizeof (path), ".dmp");

        bool written = write_dump (path, sig, info);
        // The callback runs inside the signal handler as well and gets written == false when the
        // file could not be made.
        if (g_handler.callback)
            g_handler.callback (g_handler.dump_dir, id, g_handler.context, written);
    }

    /* The handler was reset to the default action on entry; the signal is
     * blocked until we return, so this crash ends the process right after
     * the return, also when it was sent rather than caused by a fault. */
    signal (sig, SIG_DFL);
    raise (sig);
    errno = saved_errno;
}

} // namespace

void crash_write (int fd, const char *text)
{
    size_t len = strlen (text);
    while (len > 0) {
        ssize_t n = write (fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= (size_t)n;
    }
}

CrashHandler *crash_handler_install (const std::string &dump_dir, CrashDumpCallback callback,
                                     void *context, std::string *err)
{
    std::string dir = dump_dir;
    // Drops trailing slashes but keeps a lone "/": "/tmp/dumps//" becomes "/tmp/dumps".
    while (dir.size () > 1 && dir.back () == '/')
        dir.pop_back ();
    if (dir.empty () || dir.size () >= sizeof (g_handler.dump_dir)) {
        if (err)
            *err = "bad dump folder";
        return nullptr;
    }
    memcpy (g_handler.dump_dir, dir.c_str (), dir.size () + 1);
    g_handler.callback = callback;
    g_handler.context = context;

    /* backtrace loads its unwinder on first use, which allocates: do that
     * now rather than inside the handler. */
    void *frames[4];
    backtrace (frames, 4);

    stack_t ss;
    memset (&ss, 0, sizeof (ss));
    // A separate stack lets the handler run after a stack overflow. sigaltstack covers only the
    // calling thread. When malloc or sigaltstack fails, SA_ONSTACK is left out and the handler
    // runs on the faulting stack.
    ss.ss_sp = malloc (kAltStackSize);
    ss.ss_size = kAltStackSize;
    if (ss.ss_sp && sigaltstack (&ss, nullptr) != 0) {
        free (ss.ss_sp);
        ss.ss_sp = nullptr;
    }

    struct sigaction sa;
    memset (&sa, 0, sizeof (sa));
    sa.sa_sigaction = crash_signal_handler;
    sigemptyset (&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | (ss.ss_sp ? SA_ONSTACK : 0);
    for (int sig : kSignals) {
        // When one sigaction fails, the signals set before it keep the new handler even though
        // nullptr is returned.
        if (sigaction (sig, &sa, nullptr) != 0) {
            if (err)
                *err = std::string ("sigaction: ") + strerror (errno);
            return nullptr;
        }
    }
    return &g_handler;
}

} // namespace platform
