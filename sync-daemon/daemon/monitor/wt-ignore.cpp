// Ignore rules of the worktree scan.
#include "wt-ignore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fileops.h"
#include "lumivar-session.h"

namespace {

// Always ignored, whatever the session settings.
const char *const fixed_patterns[] = {"*~", "*.sbak", "#*#", "Thumbs.db", ".DS_Store", "._*"};
// Office and editor temporary names, ignored unless the session's sync_extra_temp_file is set.
const char *const office_patterns[] = {"~$*", "*.tmp", ".~lock*#", ".~*"};

// Compiled once and kept for the life of the process; nothing frees it.
struct CompiledRules {
    GPatternSpec *fixed[G_N_ELEMENTS (fixed_patterns)];
    GPatternSpec *office[G_N_ELEMENTS (office_patterns)];
    GRegex *conflict_copy;
    GRegex *office_lock;
};

GRegex *compile_regex (const char *pattern)
{
    GError *error = NULL;
    GRegex *re = g_regex_new (pattern, (GRegexCompileFlags)0, (GRegexMatchFlags)0, &error);
    // A failed compile is logged and NULL is returned, which the regex getters pass on to their
    // callers.
    if (!re) {
        g_warning ("Failed to create regex '%s': %s\n", pattern, error ? error->message : "");
        g_clear_error (&error);
    }
    return re;
}

gpointer compile_rules (gpointer)
{
    CompiledRules *rules = g_new0 (CompiledRules, 1);
    for (size_t i = 0; i < G_N_ELEMENTS (fixed_patterns); i++)
        rules->fixed[i] = g_pattern_spec_new (fixed_patterns[i]);
    for (size_t i = 0; i < G_N_ELEMENTS (office_patterns); i++)
        rules->office[i] = g_pattern_spec_new (office_patterns[i]);
    rules->conflict_copy = compile_regex (" \\(LVConflict .+\\)");
    // Not anchored at the start: "~$" with at least one character after it, group 1 holding the
    // rest up to the end.
    rules->office_lock = compile_regex ("~\\$(.+)$");
    return rules;
}

const CompiledRules *rules ()
{
    // g_once compiles the rules once even when threads race, and every later call returns the same
    // pointer.
    static GOnce once = G_ONCE_INIT;
    return (const CompiledRules *)g_once (&once, compile_rules, NULL);
}

template <size_t N> gboolean any_matches (GPatternSpec *const (&specs)[N], const char *name)
{
    size_t len = strlen (name);
    for (GPatternSpec *spec : specs)
        if (g_pattern_spec_match (spec, len, name, NULL))
            return TRUE;
    return FALSE;
}

// Before a session exists office temp names are ignored.
gboolean extra_temp_files_synced ()
{
    return lumv != NULL && lumv->sync_extra_temp_file;
}

// Steps of the name test that need no parent.
gboolean name_is_ignored_alone (const char *name)
{
    // Order matters: invalid UTF-8 and overlong names are logged before any pattern is tried; a
    // name holding '/' cannot be a single component.
    if (!g_utf8_validate (name, -1, NULL)) {
        g_warning ("File name %s contains non-UTF8 characters, skip.\n", name);
        return TRUE;
    }
    // MAX_SYNCED_NAME_LEN counts bytes, not characters.
    if (strlen (name) > MAX_SYNCED_NAME_LEN) {
        g_warning ("File name %s is too long, skip.\n", name);
        return TRUE;
    }
    if (strchr (name, '/') != NULL)
        return TRUE;
    if (name_matches_fixed_ignore_patterns (name))
        return TRUE;
    if (!extra_temp_files_synced () && name_matches_office_temp_patterns (name))
        return TRUE;
    return FALSE;
}

} // namespace

void lumv_ignore_patterns_init (void)
{
    rules ();
}

GRegex *lumv_conflict_copy_regex (void)
{
    return rules ()->conflict_copy;
}

GRegex *lumv_office_lock_regex (void)
{
    return rules ()->office_lock;
}

gboolean name_matches_fixed_ignore_patterns (const char *name)
{
    g_return_val_if_fail (name != NULL, FALSE);
    return any_matches (rules ()->fixed, name);
}

gboolean name_matches_office_temp_patterns (const char *name)
{
    g_return_val_if_fail (name != NULL, FALSE);
    return any_matches (rules ()->office, name);
}

GList *ignore_list_load (const char *worktree)
{
    g_return_val_if_fail (worktree != NULL, NULL);
    std::string path = std::string (worktree) + "/" + IGNORE_FILE_NAME;
    LumvStat st;
    if (lumv_stat (path.c_str (), &st) < 0 || !S_ISREG (st.st_mode))
        return NULL;
    gsize size = 0;
    // The ignore file in the worktree root is read up to 16 MiB; a missing, non-regular or
    // unreadable file gives no rules.
    char *data = lumv_fs_read_file (lumv_fs_real (), path.c_str (), 16 << 20, &size);
    if (!data)
        return NULL;

    GList *list = NULL;
    // A line longer than the buffer is taken in pieces, each a pattern of
    // its own, as the file has always been read.
    char buf[4096];
    for (gsize pos = 0; pos < size;) {
        gsize n = 0;
        // A piece ends after a newline, at the data's end, or at 4095 bytes; a 5000-byte line
        // yields two patterns.
        while (pos + n < size && n < sizeof (buf) - 1 && (n == 0 || data[pos + n - 1] != '\n'))
            n++;
        memcpy (buf, data + pos, n);
        buf[n] = '\0';
        pos += n;
        char *line = g_strstrip (buf);
        if (line[0] == '\0' || line[0] == '#')
            continue;
        size_t len = strlen (line);
        char *pattern = line[len - 1] == '/' ? g_strdup_printf ("%s/%s*", worktree, line)
                                             : g_strdup_printf ("%s/%s", worktree, line);
        // Prepending and reversing once at the end keeps the file's order.
        list = g_list_prepend (list, g_pattern_spec_new (pattern));
        g_free (pattern);
    }
    g_free (data);
    return g_list_reverse (list);
}

void ignore_list_free (GList *ignore_list)
{
    g_list_free_full (ignore_list, (GDestroyNotify)g_pattern_spec_free);
}

gboolean ignore_list_matches (GList *ignore_list, const char *full_path, int is_dir)
{
    if (!ignore_list || !full_path)
        return FALSE;
    // A negative is_dir means unknown: stat decides, and a missing path counts as a file.
    if (is_dir < 0) {
        LumvStat st;
        is_dir = lumv_stat (full_path, &st) == 0 && S_ISDIR (st.st_mode);
    }
    std::string text (full_path);
    if (is_dir)
        text += '/';
    for (GList *p = ignore_list; p; p = p->next)
        if (g_pattern_spec_match ((GPatternSpec *)p->data, text.size (), text.c_str (), NULL))
            return TRUE;
    return FALSE;
}

gboolean worktree_name_is_ignored_typed (const char *parent, const char *name, GList *ignore_list,
                                         int is_dir)
{
    // A NULL name is reported as ignored.
    g_return_val_if_fail (name != NULL, TRUE);
    if (name_is_ignored_alone (name))
        return TRUE;
    if (!parent || !ignore_list)
        return FALSE;
    std::string full = std::string (parent) + "/" + name;
    return ignore_list_matches (ignore_list, full.c_str (), is_dir);
}

gboolean worktree_name_is_ignored (const char *parent, const char *name, GList *ignore_list)
{
    return worktree_name_is_ignored_typed (parent, name, ignore_list, -1);
}

gboolean worktree_path_is_ignored (const char *worktree, const char *path, GList *ignore_list)
{
    g_return_val_if_fail (worktree != NULL && path != NULL, TRUE);
    char **parts = g_strsplit (path, "/", -1);
    gboolean ignored = FALSE;
    // Each component is tested alone, skipping empty ones from repeated slashes; the whole path is
    // matched against the list only when no component is ignored.
    for (char **p = parts; *p && !ignored; p++)
        if (**p != '\0')
            ignored = name_is_ignored_alone (*p);
    g_strfreev (parts);
    if (ignored)
        return TRUE;
    std::string full = std::string (worktree) + "/" + path;
    return ignore_list_matches (ignore_list, full.c_str (), -1);
}
