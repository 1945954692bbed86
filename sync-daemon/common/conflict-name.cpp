// Conflict copy names: "<stem> (LVConflict <modifier> <time>).<extension>" and its shorter forms.
#include "merge.h"

#include <string.h>
#include <time.h>

#include <string>

#include "fileops.h"

namespace {

/* Attempts at a free name before giving up. */
const int MAX_NAME_COUNTER = 1000;

/* The modifier as it may appear inside a file name. It comes from a
 * server's tree, so characters that would change the path ('/', '\', ':'),
 * that Windows cannot store, and runs of dots are replaced by '_'. */
std::string sanitize_modifier (const char *modifier)
{
    std::string out;
    for (const char *p = modifier; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool bad = c < 0x20 || c == 0x7f || strchr ("/\\:*?\"<>|", c) != NULL;
        if (!bad && c == '.' && !out.empty () && out.back () == '.')
            bad = true;
        out.push_back (bad ? '_' : (char)c);
    }
    return out;
}

std::string format_local_time (gint64 t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    char buf[64];
    if (!localtime_r (&tt, &tm) || strftime (buf, sizeof (buf), "%Y-%m-%d-%H-%M-%S", &tm) == 0)
        return "1970-01-01-00-00-00";
    return buf;
}

std::string build_name (const char *path, const std::string &modifier, const std::string &time)
{
    /* The extension is looked for in the last component only, so that the
     * copy stays in the file's folder; a leading dot starts a name, not an
     * extension. */
    const char *base = strrchr (path, '/');
    base = base ? base + 1 : path;
    const char *dot = strrchr (base, '.');
    if (dot == base)
        dot = NULL;

    std::string stem = dot ? std::string (path, (size_t)(dot - path)) : std::string (path);
    std::string name = stem + " (LVConflict ";
    if (!modifier.empty ())
        name += modifier + " ";
    name += time + ")";
    if (dot)
        name += dot;
    return name;
}

} // namespace

char *make_conflict_copy_name (const char *path, const char *modifier, gint64 t)
{
    g_return_val_if_fail (path != NULL, NULL);
    std::string m = modifier ? sanitize_modifier (modifier) : std::string ();
    return g_strdup (build_name (path, m, format_local_time (t)).c_str ());
}

char *make_unique_conflict_copy_name (const char *path, const char *modifier, gint64 t)
{
    g_return_val_if_fail (path != NULL, NULL);
    std::string m = modifier ? sanitize_modifier (modifier) : std::string ();
    std::string time = format_local_time (t);
    for (int n = 0; n <= MAX_NAME_COUNTER; n++) {
        std::string name = build_name (path, m, n ? time + "-" + std::to_string (n) : time);
        if (!lumv_file_exists (name.c_str ()))
            return g_strdup (name.c_str ());
    }
    g_warning ("No free conflict copy name for %s.\n", path);
    return NULL;
}
