#include "path-utils.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"

namespace {

// What a case-insensitive file system finds for one component of a path.
enum class Level {
    Match,    // an entry with exactly this name
    CaseDiff, // only an entry whose name differs in letter case
    Missing,  // nothing, or a parent that is not a folder
    Unknown,  // the folder could not be examined
};

// Next character of a name, upper-cased one character at a time as Windows
// compares names (no expansions such as German sharp s to "SS"). Bytes that
// are not valid UTF-8 stand for themselves, apart from every character.
gunichar next_folded (const char *&p, const char *end)
{
    unsigned char c = (unsigned char)*p;
    if (c < 0x80) {
        p++;
        return g_ascii_toupper (c);
    }
    gunichar u = g_utf8_get_char_validated (p, end - p);
    if (u == (gunichar)-1 || u == (gunichar)-2) {
        p++;
        return 0x110000 + c;
    }
    p = g_utf8_next_char (p);
    return g_unichar_toupper (u);
}

bool equal_ignoring_case (std::string_view a, std::string_view b)
{
    const char *pa = a.data (), *ea = pa + a.size ();
    const char *pb = b.data (), *eb = pb + b.size ();
    while (pa < ea && pb < eb) {
        if (next_folded (pa, ea) != next_folded (pb, eb))
            return false;
    }
    return pa == ea && pb == eb;
}

// Lists `folder` once for a name equal to `name` up to letter case. The
// smallest such name in byte order wins when the disk holds several.
// 1 found (into `*stored`), 0 none, -1 the folder cannot be listed.
int find_case_variant (const std::string &folder, std::string_view name, std::string *stored)
{
    DIR *dir = opendir (folder.c_str ());
    if (!dir) {
        if (errno == ENOENT)
            return 0;
        lumivar_warning ("Checking path case, failed to list %s: %s.\n", folder.c_str (),
                         strerror (errno));
        return -1;
    }
    bool found = false;
    struct dirent *de;
    while ((de = readdir (dir)) != NULL) {
        if (equal_ignoring_case (de->d_name, name) && (!found || *stored > de->d_name)) {
            *stored = de->d_name;
            found = true;
        }
    }
    closedir (dir);
    return found ? 1 : 0;
}

// Looks the components up from the top, as a file system that ignores
// case would, without following links.
std::vector<Level> resolve (const std::string &worktree, const std::vector<std::string_view> &comps)
{
    std::vector<Level> levels (comps.size (), Level::Missing);
    std::string cur = worktree;
    for (size_t i = 0; i < comps.size (); i++) {
        std::string stored (comps[i]);
        struct stat st;
        if (lstat ((cur + "/" + stored).c_str (), &st) == 0) {
            levels[i] = Level::Match;
        } else if (errno != ENOENT) {
            std::fill (levels.begin () + i, levels.end (), Level::Unknown);
            break;
        } else {
            int r = find_case_variant (cur, comps[i], &stored);
            if (r == 0)
                break;
            if (r < 0 || lstat ((cur + "/" + stored).c_str (), &st) < 0) {
                std::fill (levels.begin () + i, levels.end (), Level::Unknown);
                break;
            }
            levels[i] = Level::CaseDiff;
        }
        if (!S_ISDIR (st.st_mode))
            break;
        cur += "/" + stored;
    }
    return levels;
}

struct CaseCheck {
    std::string_view path;
    std::vector<std::string_view> comps;
    std::vector<Level> levels;
    GHashTable *cache;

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

gboolean is_path_case_conflict (const char *worktree, const char *path, char **conflict_path,
                                GHashTable *case_cache)
{
    g_return_val_if_fail (worktree != NULL && path != NULL, FALSE);

    if (strlen (path) >= LUMV_PATH_MAX)
        return FALSE;
    if (case_cache && g_hash_table_contains (case_cache, path))
        return FALSE;

    CaseCheck c;
    c.path = path;
    c.cache = case_cache;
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
    c.levels = resolve (worktree, c.comps);

    std::string conflict;
    if (c.check (c.comps.size (), &conflict)) {
        if (conflict_path)
            *conflict_path = g_strdup (conflict.c_str ());
        return TRUE;
    }
    if (case_cache)
        g_hash_table_add (case_cache, g_strdup (path));
    return FALSE;
}
