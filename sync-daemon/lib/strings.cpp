// String helpers: tokenising, string lists, file-name tests.
#include "utils.h"

#include <string.h>

char *lumv_strtok_r (char *s, const char *delim, char **save_ptr)
{
    if (!s)
        s = *save_ptr;
    // A NULL start with a NULL saved position ends tokenising.
    if (!s)
        return NULL;
    s += strspn (s, delim);
    if (*s == '\0') {
        *save_ptr = s;
        return NULL;
    }
    char *token = s;
    s += strcspn (s, delim);
    // At the final NUL, save_ptr stays there so the next call returns NULL; otherwise the
    // delimiter is overwritten and scanning resumes after it.
    if (*s == '\0') {
        *save_ptr = s;
    } else {
        *s = '\0';
        *save_ptr = s + 1;
    }
    return token;
}

void string_list_free (GList *str_list)
{
    g_list_free_full (str_list, g_free);
}

gboolean is_eml_file (const char *path)
{
    if (!path)
        return FALSE;
    size_t len = strlen (path);
    // A bare ".eml" is rejected, since at least one character must come before the suffix.
    if (len <= 4)
        return FALSE;
    return g_ascii_strcasecmp (path + len - 4, ".eml") == 0;
}
