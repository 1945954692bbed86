/*
 * Tidies paths and checks them against Windows naming rules. check_windows_invalid_path splits a
 * path on '/' and hands each component to component_invalid. That test looks for "." or "..", a
 * trailing space or dot, forbidden characters and device names, and it records the kind of fault.
 * expand_path resolves a leading "~" and drops trailing separators; strdup_strip_trailing_slash
 * drops one trailing '/'.
 */
#include "path-utils.h"

#include <string.h>

#include <string>
#include <string_view>

namespace {

bool is_separator (char c)
{
    return c == '/' || c == '\\';
}

// Windows keeps these names for devices: a file called "aux.txt" opens the
// device, so such files could never be written there.
bool is_reserved_device_name (std::string_view name)
{
    // The device name is the part before the first dot: "aux.tar.gz" gives "aux".
    std::string_view base = name.substr (0, name.find ('.'));
    // Spaces before the extension are dropped too: "con .txt" is CON.
    while (!base.empty () && base.back () == ' ')
        base.remove_suffix (1);

    auto eq = [&] (const char *word) {
        return base.size () == strlen (word) &&
               g_ascii_strncasecmp (base.data (), word, base.size ()) == 0;
    };
    if (eq ("CON") || eq ("PRN") || eq ("AUX") || eq ("NUL"))
        return true;
    // Only COM1 to COM9 and LPT1 to LPT9 are caught; "COM0" passes.
    if (base.size () == 4 && base[3] >= '1' && base[3] <= '9' &&
        (g_ascii_strncasecmp (base.data (), "COM", 3) == 0 ||
         g_ascii_strncasecmp (base.data (), "LPT", 3) == 0))
        return true;
    return false;
}

bool component_invalid (std::string_view comp, int *kind)
{
    if (comp == "." || comp == "..") {
        *kind = LUMV_INVALID_PATH_NAME;
        return true;
    }
    // An empty component, from "a//b" or from a leading or trailing '/', is allowed.
    if (comp.empty ())
        return false;
    // Example: "name." and "name " both fail here.
    if (comp.back () == ' ' || comp.back () == '.') {
        *kind = LUMV_INVALID_PATH_TRAILING;
        return true;
    }
    for (unsigned char c : comp) {
        // Control codes include backspace and tab; c is never 0 when
        // strchr runs, which would match the terminator.
        if (c < 32 || strchr ("\\:*?\"<>|", c)) {
            *kind = LUMV_INVALID_PATH_NAME;
            return true;
        }
    }
    if (is_reserved_device_name (comp)) {
        *kind = LUMV_INVALID_PATH_NAME;
        return true;
    }
    return false;
}

} // namespace

char *expand_path (const char *src)
{
    g_return_val_if_fail (src != NULL, NULL);

    std::string out;
    // "~" and "~/x" expand; "~user" is kept as it stands.
    if (src[0] == '~' && (src[1] == '\0' || is_separator (src[1]))) {
        out = g_get_home_dir ();
        out += src + 1;
    } else {
        out = src;
    }
    // Every trailing separator goes, but one character always stays, so "/" remains "/".
    while (out.size () > 1 && is_separator (out.back ()))
        out.pop_back ();
    // The result must be shorter than LUMV_PATH_MAX, or NULL is returned.
    if (out.size () >= LUMV_PATH_MAX)
        return NULL;
    return g_strdup (out.c_str ());
}

char *strdup_strip_trailing_slash (const char *path)
{
    if (!path)
        return NULL;
    size_t len = strlen (path);
    // Only one slash is removed: "a//" becomes "a/".
    if (len > 1 && path[len - 1] == '/')
        len--;
    return g_strndup (path, len);
}

gboolean check_windows_invalid_path (const char *path, int *kind)
{
    int dummy;
    // `dummy` lets callers pass NULL for `kind`.
    if (!kind)
        kind = &dummy;
    if (!path)
        return FALSE;

    std::string_view rest (path);
    // Stops at the first bad component, and `kind` is written only then.
    while (true) {
        size_t slash = rest.find ('/');
        if (component_invalid (rest.substr (0, slash), kind))
            return TRUE;
        if (slash == std::string_view::npos)
            return FALSE;
        rest.remove_prefix (slash + 1);
    }
}
