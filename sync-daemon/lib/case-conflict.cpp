#include "path-utils.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileops.h"
#include "log-line.h"
#include "name-case.h"

namespace {

// What a case-insensitive file system finds for one component of a path.
enum class Level {
    Match,    // an entry with exactly this name
    CaseDiff, // only an entry whose name differs in letter case
    Missing,  // nothing, or a parent that is not a folder
    Unknown,  // the folder could not be examined
};

// The names of one folder by their case key; several stored names can
// share a key on a file system that keeps case.
using FolderNames = std::unordered_map<std::string, std::set<std::string>>;

} // namespace

struct LumvCaseCache {
    GHashTable *free_paths;
    // Listed folders by their full path.
    std::unordered_map<std::string, FolderNames> folders;
};

namespace {

// Lists `folder` into `names`. 1 listed, 0 the folder is missing, -1 it
// cannot be listed.
int list_folder (const std::string &folder, FolderNames *names)
{
    LumvFs *fs = lumv_fs_real ();
    int fd = fs->open (fs, AT_FDCWD, folder.c_str (), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        lumivar_warning ("Checking path case, failed to list %s: %s.\n", folder.c_str (),
                         strerror (errno));
        return -1;
    }
    auto add = [] (const char *entry, int, void *data) -> gboolean {
        (*static_cast<FolderNames *> (data))[lumv_name_case_key (entry)].insert (entry);
        return TRUE;
    };
    int rc = fs->list (fs, fd, add, names);
    fs->close (fs, fd);
    return rc < 0 ? -1 : 1;
}

// Finds in `folder` an existing entry whose name equals `name` up to letter
// case; the smallest such name in byte order wins when the disk holds
// several. The folder is listed once per cache; every candidate is looked
// at on disk, so names the cache holds but the disk no longer does are
// passed over. 1 found (its name into `*stored`, its attributes into
// `*st`), 0 none, -1 the folder cannot be examined.
int find_case_variant (LumvCaseCache *cache, const std::string &folder, std::string_view name,
                       std::string *stored, LumvStat *st)
{
    FolderNames own;
    FolderNames *names = &own;
    if (cache) {
        auto it = cache->folders.find (folder);
        if (it == cache->folders.end ()) {
            int r = list_folder (folder, &own);
            if (r <= 0)
                return r;
            it = cache->folders.emplace (folder, std::move (own)).first;
        }
        names = &it->second;
    } else {
        int r = list_folder (folder, &own);
        if (r <= 0)
            return r;
    }
    auto found = names->find (lumv_name_case_key (name));
    if (found == names->end ())
        return 0;
    for (const std::string &candidate : found->second) {
        if (lumv_stat ((folder + "/" + candidate).c_str (), st) == 0) {
            *stored = candidate;
            return 1;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return -1;
    }
    return 0;
}

// What resolve found: each level, and where the first missing name would
// go (empty when no folder was listed for it).
struct Resolved {
    std::vector<Level> levels;
    std::string missing_folder;
    size_t missing = 0;
};

// Looks the components up from the top, as a file system that ignores
// case would, without following links.
Resolved resolve (const std::string &worktree, const std::vector<std::string_view> &comps,
                  LumvCaseCache *cache)
{
    Resolved res;
    res.levels.assign (comps.size (), Level::Missing);
    std::string cur = worktree;
    for (size_t i = 0; i < comps.size (); i++) {
        std::string stored (comps[i]);
        LumvStat st;
        if (lumv_stat ((cur + "/" + stored).c_str (), &st) == 0) {
            res.levels[i] = Level::Match;
        } else if (errno != ENOENT) {
            std::fill (res.levels.begin () + i, res.levels.end (), Level::Unknown);
            break;
        } else {
            int r = find_case_variant (cache, cur, comps[i], &stored, &st);
            if (r == 0) {
                res.missing_folder = cur;
                res.missing = i;
                break;
            }
            if (r < 0) {
                std::fill (res.levels.begin () + i, res.levels.end (), Level::Unknown);
                break;
            }
            res.levels[i] = Level::CaseDiff;
        }
        if (!S_ISDIR (st.st_mode))
            break;
        cur += "/" + stored;
    }
    return res;
}

struct CaseCheck {
    std::string_view path;
    std::vector<std::string_view> comps;
    std::vector<Level> levels;
    GHashTable *cache; // the free paths, or NULL

    // The path up to and including component n-1, as the caller wrote it.
    std::string prefix (size_t n) const
    {
        return std::string (
            path.substr (0, comps[n - 1].data () + comps[n - 1].size () - path.data ()));
    }

    bool cached (size_t n) const
    {
        return cache && g_hash_table_contains (cache, prefix (n).c_str ());
    }

    void remember (size_t n) const
    {
        if (cache && n > 0)
            g_hash_table_add (cache, g_strdup (prefix (n).c_str ()));
    }

    // Decides from the deepest level up: the first level whose entry
    // differs only in case is the conflict; a missing entry defers to its
    // parent, which is remembered as free once found so.
    bool check (size_t n, std::string *conflict) const
    {
        if (n == 0 || cached (n))
            return false;
        switch (levels[n - 1]) {
        case Level::CaseDiff:
            *conflict = prefix (n);
            return true;
        case Level::Missing: {
            bool r = check (n - 1, conflict);
            if (!r)
                remember (n - 1);
            return r;
        }
        case Level::Match:
        case Level::Unknown:
            break;
        }
        return check (n - 1, conflict);
    }
};

} // namespace

LumvCaseCache *lumv_case_cache_new (void)
{
    LumvCaseCache *cache = new LumvCaseCache;
    cache->free_paths = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    return cache;
}

void lumv_case_cache_free (LumvCaseCache *cache)
{
    if (!cache)
        return;
    g_hash_table_destroy (cache->free_paths);
    delete cache;
}

GHashTable *lumv_case_cache_free_paths (LumvCaseCache *cache)
{
    return cache->free_paths;
}

gboolean is_path_case_conflict (const char *worktree, const char *path, char **conflict_path,
                                LumvCaseCache *case_cache)
{
    g_return_val_if_fail (worktree != NULL && path != NULL, FALSE);

    if (strlen (path) >= LUMV_PATH_MAX)
        return FALSE;
    GHashTable *free_paths = case_cache ? case_cache->free_paths : NULL;
    if (free_paths && g_hash_table_contains (free_paths, path))
        return FALSE;

    CaseCheck c;
    c.path = path;
    c.cache = free_paths;
    std::string_view rest (path);
    while (!rest.empty ()) {
        size_t slash = rest.find ('/');
        std::string_view comp = rest.substr (0, slash);
        if (!comp.empty ())
            c.comps.push_back (comp);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix (slash + 1);
    }
    if (c.comps.empty () || (c.comps.size () == 1 && c.comps[0] == "."))
        return FALSE;
    Resolved res = resolve (worktree, c.comps, case_cache);
    c.levels = res.levels;

    std::string conflict;
    if (c.check (c.comps.size (), &conflict)) {
        if (conflict_path)
            *conflict_path = g_strdup (conflict.c_str ());
        return TRUE;
    }
    if (case_cache) {
        g_hash_table_add (free_paths, g_strdup (path));
        // The caller writes the path next: its first missing name is in its
        // folder from now on, as far as later checks are concerned.
        auto folder = case_cache->folders.find (res.missing_folder);
        if (!res.missing_folder.empty () && folder != case_cache->folders.end ()) {
            std::string_view name = c.comps[res.missing];
            folder->second[lumv_name_case_key (name)].emplace (name);
        }
    }
    return FALSE;
}
