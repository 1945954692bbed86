// The fault layer: passes calls on to another layer, failing those its
// rules name.
#include "fs-layer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// A rule as stored: `f` keeps the caller's fields with `nth` raised to at least 1 and its path
// pointer cleared, `path` holds the pattern text, and `any_path` is set when the rule had no
// pattern, so `check` never builds path strings for it.
struct Rule {
    LumvFsFault f;
    std::string path;
    bool any_path;
    int seen = 0; // matching calls so far
};

// State behind one fault layer. `lock` guards `rules`, `hits` and `seen`, which the operations and
// the add, clear and count calls may touch from any thread. `inner` is not freed by f_destroy and
// must outlive this layer.
struct FaultState {
    LumvFs *inner;
    std::mutex lock;
    std::vector<Rule> rules;
    int hits = 0;
    int seen = 0; /* calls some rule matched */
};

// Plain C layout, so that the layer can be handed out as its first member.
struct FaultFs {
    LumvFs parent; // first: callers hold a LumvFs *
    // Allocated with new in lumv_fs_fault_new and deleted in f_destroy, while the FaultFs block
    // around it comes from g_new0 and goes with g_free.
    FaultState *st;
};

// Valid only for a layer made by lumv_fs_fault_new; the public calls below compare `destroy` with
// f_destroy before coming here, since any other layer would be misread by the cast.
FaultState *priv (LumvFs *fs)
{
    return reinterpret_cast<FaultFs *> (fs)->st;
}

// What a rule decided for one call.
struct Verdict {
    bool fail = false;
    int err = 0;
    // Only f_list uses `entries`; every other operation ignores it.
    int entries = 0;
};

// The whole path a call names.
std::string path_at (int dir_fd, const char *name)
{
    // An absolute name is taken as is, whatever `dir_fd` is. Otherwise the folder is the process's
    // current folder for AT_FDCWD or the descriptor's system name, and an empty or NULL name
    // stands for that folder itself. Example: a `dir_fd` naming /srv/w and the name "a/b" give
    // "/srv/w/a/b".
    if (name && name[0] == '/')
        return name;
    std::string dir;
    if (dir_fd == AT_FDCWD) {
        char *cwd = g_get_current_dir ();
        dir = cwd;
        g_free (cwd);
    } else {
        char *p = lumv_fs_fd_path (dir_fd);
        dir = p ? p : "";
        g_free (p);
    }
    if (!name || !*name)
        return dir;
    return dir + "/" + name;
}

// The system's name for an open descriptor, or the empty string when lumv_fs_fd_path gives NULL,
// so a rule's pattern is then matched against "".
std::string path_of_fd (int fd)
{
    char *p = lumv_fs_fd_path (fd);
    std::string s = p ? p : "";
    g_free (p);
    return s;
}

// A rule with no operation bits takes everything except the held query, so a catch-all failure
// rule never turns into "held" answers. Otherwise any shared bit is enough: a rule on writes takes
// an open whose bits are OPEN|WRITE.
bool rule_takes (const Rule &r, unsigned ops)
{
    if (r.f.ops == 0)
        return !(ops & LUMV_FS_OP_HELD);
    return (r.f.ops & ops) != 0;
}

// The rule that fails this call, counting it for every rule it matches;
// NULL when the call passes. `paths` are computed only when a rule may
// apply.
template <typename PathsFn> Verdict check (FaultState *fs, unsigned ops, PathsFn paths)
{
    // The whole check runs under the lock, so rule counts and totals move together when threads
    // call at once; `paths` is therefore evaluated with the lock held.
    std::lock_guard<std::mutex> guard (fs->lock);
    Verdict v;
    std::vector<std::string> names;
    bool have_names = false;
    bool matched = false;
    for (Rule &r : fs->rules) {
        if (!rule_takes (r, ops))
            continue;
        // Path strings are built at most once per call, and only when a rule with a pattern takes
        // the operation. For rename and link, a pattern matching either name is enough.
        if (!r.any_path) {
            if (!have_names) {
                names = paths ();
                have_names = true;
            }
            bool match = false;
            for (const std::string &n : names)
                match = match || g_pattern_match_simple (r.path.c_str (), n.c_str ());
            if (!match)
                continue;
        }
        // Every rule the call matches advances its own count, even after an earlier rule has
        // already chosen to fail it, so each rule's numbering depends only on the calls it
        // matches.
        r.seen++;
        matched = true;
        // Example: nth 3 with count 2 fails the 3rd and 4th matching calls and passes the 5th.
        // Count -1 fails every call from the 3rd on. Count 0 leaves the window empty, so the rule
        // only counts.
        bool in_window = r.seen >= r.f.nth && (r.f.count < 0 || r.seen < r.f.nth + r.f.count);
        // The first rule, in the order added, whose window holds the call supplies errno and
        // entries; later rules in their window do not change the verdict.
        if (in_window && !v.fail) {
            v.fail = true;
            v.err = r.f.err;
            v.entries = r.f.entries;
        }
    }
    // Both totals rise by at most one per call, however many rules matched it.
    if (v.fail)
        fs->hits++;
    if (matched)
        fs->seen++;
    return v;
}

// The path arguments sit inside a lambda, so they are evaluated only when check asks for them. On
// a failure errno is set and the wrapper returns before the inner layer ever sees the call.
#define FAIL_IF(fs, ops, failed_value, ...)                                                        \
    do {                                                                                           \
        Verdict v_ = check (fs, ops, [&] { return std::vector<std::string>{__VA_ARGS__}; });       \
        if (v_.fail) {                                                                             \
            errno = v_.err;                                                                        \
            return failed_value;                                                                   \
        }                                                                                          \
    } while (0)

int f_open (LumvFs *bend, int dir_fd, const char *name, int flags, int mode)
{
    FaultState *fs = priv (bend);
    // O_CREAT adds the write bit, so a rule on writes also fails the open that would create the
    // file.
    unsigned ops = LUMV_FS_OP_OPEN | ((flags & O_CREAT) ? LUMV_FS_OP_WRITE : 0);
    FAIL_IF (fs, ops, -1, path_at (dir_fd, name));
    return fs->inner->open (fs->inner, dir_fd, name, flags, mode);
}

int f_close (LumvFs *bend, int fd)
{
    FaultState *fs = priv (bend);
    // The descriptor goes whatever the answer, as close(2) does.
    Verdict v =
        check (fs, LUMV_FS_OP_CLOSE, [&] { return std::vector<std::string>{path_of_fd (fd)}; });
    // The inner close runs before the verdict is applied, so an injected failure still releases
    // the descriptor; the caller must not close it again.
    int ret = fs->inner->close (fs->inner, fd);
    if (v.fail) {
        errno = v.err;
        return -1;
    }
    return ret;
}

gssize f_read (LumvFs *bend, int fd, void *buf, size_t n)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_READ, -1, path_of_fd (fd));
    return fs->inner->read (fs->inner, fd, buf, n);
}

gssize f_write (LumvFs *bend, int fd, const void *buf, size_t n)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_WRITE, -1, path_of_fd (fd));
    return fs->inner->write (fs->inner, fd, buf, n);
}

gint64 f_seek (LumvFs *bend, int fd, gint64 offset, int whence)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_SEEK, -1, path_of_fd (fd));
    return fs->inner->seek (fs->inner, fd, offset, whence);
}

int f_truncate (LumvFs *bend, int fd, gint64 len)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_TRUNCATE, -1, path_of_fd (fd));
    return fs->inner->truncate (fs->inner, fd, len);
}

int f_flush (LumvFs *bend, int fd)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_FLUSH, -1, path_of_fd (fd));
    return fs->inner->flush (fs->inner, fd);
}

int f_flush_all (LumvFs *bend, int fd)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_FLUSH_ALL, -1, path_of_fd (fd));
    return fs->inner->flush_all (fs->inner, fd);
}

int f_stat (LumvFs *bend, int dir_fd, const char *name, LumvStat *st)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_STAT, -1, path_at (dir_fd, name));
    return fs->inner->stat (fs->inner, dir_fd, name, st);
}

struct ListCut {
    LumvFsListFunc func;
    void *user_data;
    int left;
};

// Returns FALSE once `left` reaches 0, which stops the inner listing. Before that it forwards each
// entry and stops whenever the caller's function does. Example: with `entries` 2, the first two
// entries reported are passed on and the third gets FALSE.
gboolean list_cut (const char *name, int kind, void *user_data)
{
    auto *cut = static_cast<ListCut *> (user_data);
    if (cut->left <= 0)
        return FALSE;
    cut->left--;
    return cut->func (name, kind, cut->user_data);
}

int f_list (LumvFs *bend, int dir_fd, LumvFsListFunc func, void *user_data)
{
    FaultState *fs = priv (bend);
    Verdict v =
        check (fs, LUMV_FS_OP_LIST, [&] { return std::vector<std::string>{path_of_fd (dir_fd)}; });
    // A failed listing may first report real entries by running the inner listing through
    // list_cut. errno is set only after that inner call, so the inner call cannot overwrite the
    // injected value.
    if (!v.fail)
        return fs->inner->list (fs->inner, dir_fd, func, user_data);
    int err = v.err;
    if (v.entries > 0) {
        ListCut cut = {func, user_data, v.entries};
        fs->inner->list (fs->inner, dir_fd, list_cut, &cut);
    }
    errno = err;
    return -1;
}

int f_mkdir (LumvFs *bend, int dir_fd, const char *name, int mode)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_MKDIR, -1, path_at (dir_fd, name));
    return fs->inner->mkdir (fs->inner, dir_fd, name, mode);
}

int f_rename (LumvFs *bend, int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    FaultState *fs = priv (bend);
    // Both whole paths are offered, so a pattern on either the source or the target fails the
    // rename.
    FAIL_IF (fs, LUMV_FS_OP_RENAME, -1, path_at (from_dir, from), path_at (to_dir, to));
    return fs->inner->rename (fs->inner, from_dir, from, to_dir, to, flags);
}

int f_unlink (LumvFs *bend, int dir_fd, const char *name, int flags)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_UNLINK, -1, path_at (dir_fd, name));
    return fs->inner->unlink (fs->inner, dir_fd, name, flags);
}

int f_link (LumvFs *bend, int from_dir, const char *from, int to_dir, const char *to)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_LINK, -1, path_at (from_dir, from), path_at (to_dir, to));
    return fs->inner->link (fs->inner, from_dir, from, to_dir, to);
}

int f_set_time (LumvFs *bend, int dir_fd, const char *name, gint64 mtime)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_SET_TIME, -1, path_at (dir_fd, name));
    return fs->inner->set_time (fs->inner, dir_fd, name, mtime);
}

int f_set_mode (LumvFs *bend, int fd, int mode)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_SET_MODE, -1, path_of_fd (fd));
    return fs->inner->set_mode (fs->inner, fd, mode);
}

gssize f_get_stream (LumvFs *bend, const char *path, const char *stream, void *buf, size_t n)
{
    FaultState *fs = priv (bend);
    // Stream calls take a path rather than a descriptor; AT_FDCWD makes a relative path whole from
    // the current folder.
    FAIL_IF (fs, LUMV_FS_OP_GET_STREAM, -1, path_at (AT_FDCWD, path));
    return fs->inner->get_stream (fs->inner, path, stream, buf, n);
}

int f_set_stream (LumvFs *bend, const char *path, const char *stream, const void *data, size_t n)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_SET_STREAM, -1, path_at (AT_FDCWD, path));
    return fs->inner->set_stream (fs->inner, path, stream, data, n);
}

int f_remove_stream (LumvFs *bend, const char *path, const char *stream)
{
    FaultState *fs = priv (bend);
    FAIL_IF (fs, LUMV_FS_OP_REMOVE_STREAM, -1, path_at (AT_FDCWD, path));
    return fs->inner->remove_stream (fs->inner, path, stream);
}

gboolean f_held_by_other (LumvFs *bend, int dir_fd, const char *name)
{
    FaultState *fs = priv (bend);
    // For the held query, a verdict in the window means "held": TRUE is returned and the rule's
    // err is never used. Otherwise the inner layer answers.
    if (check (fs, LUMV_FS_OP_HELD, [&] {
            return std::vector<std::string>{path_at (dir_fd, name)};
        }).fail)
        return TRUE;
    return fs->inner->held_by_other (fs->inner, dir_fd, name);
}

void f_destroy (LumvFs *bend)
{
    // Frees only the fault layer's own state and block; the inner layer stays with its owner.
    delete priv (bend);
    g_free (reinterpret_cast<FaultFs *> (bend));
}

} // namespace

LumvFs *lumv_fs_fault_new (LumvFs *inner)
{
    g_return_val_if_fail (inner != NULL, NULL);
    // g_new0 zeroes the block, and the aggregate below names 21 operations, so the remaining
    // member, start_flush, is null. lumv_fs_start_flush therefore passes no hints through this
    // layer.
    FaultFs *fs = g_new0 (FaultFs, 1);
    fs->st = new FaultState;
    fs->st->inner = inner;
    fs->parent = LumvFs{
        f_open,          f_close,         f_read,     f_write,    f_seek,       f_truncate,
        f_flush,         f_flush_all,     f_stat,     f_list,     f_mkdir,      f_rename,
        f_unlink,        f_link,          f_set_time, f_set_mode, f_get_stream, f_set_stream,
        f_remove_stream, f_held_by_other, f_destroy,
    };
    // This is the address of the first member, which priv and f_destroy cast back to the FaultFs.
    return &fs->parent;
}

void lumv_fs_fault_add (LumvFs *fault_fs, const LumvFsFault *rule)
{
    // The destroy pointer identifies a fault layer; any other layer is refused here before priv
    // would misread it.
    g_return_if_fail (fault_fs != NULL && rule != NULL && fault_fs->destroy == f_destroy);
    FaultState *fs = priv (fault_fs);
    Rule r;
    r.f = *rule;
    if (r.f.nth < 1)
        r.f.nth = 1;
    // The pattern is copied into the rule and `f.path` is cleared, so the caller's string need not
    // outlive this call.
    r.any_path = rule->path == NULL;
    r.path = rule->path ? rule->path : "";
    r.f.path = NULL;
    // The lock is held only for the push, so a rule added while calls run applies from the next
    // check that follows it.
    std::lock_guard<std::mutex> guard (fs->lock);
    fs->rules.push_back (std::move (r));
}

void lumv_fs_fault_fail (LumvFs *fault_fs, unsigned ops, const char *path, int nth, int count,
                         int err)
{
    // With entries 0, a listing failed by this shorthand reports nothing before failing.
    LumvFsFault rule = {ops, path, nth, count, err, 0};
    lumv_fs_fault_add (fault_fs, &rule);
}

void lumv_fs_fault_clear (LumvFs *fault_fs)
{
    g_return_if_fail (fault_fs != NULL && fault_fs->destroy == f_destroy);
    FaultState *fs = priv (fault_fs);
    std::lock_guard<std::mutex> guard (fs->lock);
    // Dropping the rules also drops their own counts; rules added afterwards count from 1.
    fs->rules.clear ();
    fs->hits = 0;
    fs->seen = 0;
}

int lumv_fs_fault_seen (LumvFs *fault_fs)
{
    g_return_val_if_fail (fault_fs != NULL && fault_fs->destroy == f_destroy, 0);
    FaultState *fs = priv (fault_fs);
    std::lock_guard<std::mutex> guard (fs->lock);
    return fs->seen;
}

int lumv_fs_fault_hits (LumvFs *fault_fs)
{
    g_return_val_if_fail (fault_fs != NULL && fault_fs->destroy == f_destroy, 0);
    FaultState *fs = priv (fault_fs);
    std::lock_guard<std::mutex> guard (fs->lock);
    return fs->hits;
}
