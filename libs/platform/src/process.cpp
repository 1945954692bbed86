#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace platform {

namespace {

const char kExe[] = ".exe";
const char kDeleted[] = " (deleted)";
const useconds_t kPassPauseUs = 20000;

bool equal_ci (const std::string &a, const std::string &b)
{
    return a.size () == b.size () && strncasecmp (a.data (), b.data (), a.size ()) == 0;
}

/* True when every uid of the process (real, effective, saved, fs) is ours. */
bool owned_by_us (pid_t pid)
{
    char path[64];
    snprintf (path, sizeof (path), "/proc/%d/status", int (pid));
    FILE *f = fopen (path, "re");
    if (!f)
        return false;
    bool ours = false;
    char line[256];
    while (fgets (line, sizeof (line), f)) {
        unsigned long r, e, s, fs;
        if (sscanf (line, "Uid: %lu %lu %lu %lu", &r, &e, &s, &fs) == 4) {
            uid_t me = getuid ();
            ours = r == me && e == me && s == me && fs == me;
            break;
        }
    }
    fclose (f);
    return ours;
}

bool read_image (pid_t pid, std::string *image)
{
    char path[64];
    snprintf (path, sizeof (path), "/proc/%d/exe", int (pid));
    char target[4096];
    ssize_t n = readlink (path, target, sizeof (target) - 1);
    if (n <= 0)
        return false;
    std::string exe (target, size_t (n));
    size_t dl = sizeof (kDeleted) - 1;
    if (exe.size () > dl && exe.compare (exe.size () - dl, dl, kDeleted) == 0)
        exe.resize (exe.size () - dl);
    size_t slash = exe.find_last_of ('/');
    *image = slash == std::string::npos ? exe : exe.substr (slash + 1);
    return !image->empty ();
}

bool accepted (pid_t pid, const ProcessArgumentsFilter &accept)
{
    if (!accept)
        return true;
    std::vector<std::string> args;
    return process_arguments (pid, &args) && accept (args);
}

std::vector<pid_t> others_matching (const std::string &name, const ProcessArgumentsFilter &accept)
{
    std::vector<pid_t> pids;
    pid_t self = getpid ();
    for (const auto &p : process_list ())
        if (p.pid != self && process_name_matches (name, p.image) && accepted (p.pid, accept))
            pids.push_back (p.pid);
    return pids;
}

/* Sends SIGKILL to `pid` if it still is a matching process of ours: 0 when
 * the signal went, -1 when it did not. The check and the signal go through
 * a pidfd, so a pid reused by another program (or user) in between is never
 * hit. */
int end_process (pid_t pid, const std::string &name, const ProcessArgumentsFilter &accept)
{
    int fd = int (syscall (SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS)
            return kill (pid, SIGKILL) == 0 ? 0 : -1;
        return -1;
    }
    int ret = -1;
    std::string image;
    if (owned_by_us (pid) && read_image (pid, &image) && process_name_matches (name, image) &&
        accepted (pid, accept) && syscall (SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
        ret = 0;
    close (fd);
    return ret;
}

} // namespace

bool process_name_matches (const std::string &name, const std::string &image)
{
    size_t xl = sizeof (kExe) - 1;
    if (name.size () > xl && strcasecmp (name.c_str () + name.size () - xl, kExe) == 0)
        return equal_ci (name.substr (0, name.size () - xl), image);
    return equal_ci (name, image);
}

std::vector<ProcessInfo> process_list ()
{
    std::vector<ProcessInfo> list;
    DIR *dir = opendir ("/proc");
    if (!dir)
        return list;
    while (struct dirent *d = readdir (dir)) {
        char *end = nullptr;
        long pid = strtol (d->d_name, &end, 10);
        if (pid <= 0 || !end || *end)
            continue;
        // The owner is checked before the executable is read: root could
        // read anyone's, and another user's process is never ours to touch.
        ProcessInfo info{pid_t (pid), {}};
        if (owned_by_us (info.pid) && read_image (info.pid, &info.image))
            list.push_back (std::move (info));
    }
    closedir (dir);
    std::sort (list.begin (), list.end (),
               [] (const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; });
    return list;
}

int process_count (const std::string &name)
{
    int n = 0;
    for (const auto &p : process_list ())
        if (process_name_matches (name, p.image))
            ++n;
    return n;
}

pid_t process_find (const std::string &name)
{
    std::vector<pid_t> pids = others_matching (name, nullptr);
    return pids.empty () ? -1 : pids.front ();
}

int process_kill (const std::string &name)
{
    pid_t pid = process_find (name);
    if (pid < 0)
        return -1;
    return process_end (pid, name);
}

int process_end (pid_t pid, const std::string &name)
{
    return end_process (pid, name, nullptr);
}

int process_kill_all (const std::string &name)
{
    return process_kill_all (name, nullptr);
}

namespace {

// /proc/PID/FILE as its NUL-separated strings (normally NUL-terminated).
// False when it cannot be read or is empty, as the command line of a zombie
// or kernel thread and the environment of a zombie are.
bool read_proc_strings (pid_t pid, const char *file, std::vector<std::string> *items)
{
    items->clear ();
    char path[64];
    snprintf (path, sizeof (path), "/proc/%d/%s", int (pid), file);
    FILE *f = fopen (path, "re");
    if (!f)
        return false;
    std::string raw;
    char buf[4096];
    size_t n;
    while ((n = fread (buf, 1, sizeof (buf), f)) > 0)
        raw.append (buf, n);
    bool failed = ferror (f);
    fclose (f);
    if (failed || raw.empty ())
        return false;
    size_t start = 0;
    while (start < raw.size ()) {
        size_t end = raw.find ('\0', start);
        if (end == std::string::npos)
            end = raw.size ();
        items->push_back (raw.substr (start, end - start));
        start = end + 1;
    }
    return true;
}

} // namespace

bool process_arguments (pid_t pid, std::vector<std::string> *args)
{
    args->clear ();
    return owned_by_us (pid) && read_proc_strings (pid, "cmdline", args);
}

bool process_environment (pid_t pid, std::vector<std::string> *vars)
{
    return read_proc_strings (pid, "environ", vars);
}

int process_kill_all (const std::string &name, const ProcessArgumentsFilter &accept)
{
    std::set<pid_t> told;
    for (int pass = 0; pass < kKillPassesMax; ++pass) {
        std::vector<pid_t> pids = others_matching (name, accept);
        if (pids.empty ())
            break;
        bool again = false;
        for (pid_t pid : pids) {
            again = again || told.count (pid);
            told.insert (pid);
            end_process (pid, name, accept);
        }
        // A process told before is still on its way out: give it a moment
        // rather than spinning through the passes.
        if (again)
            usleep (kPassPauseUs);
    }
    return -1;
}

} // namespace platform
