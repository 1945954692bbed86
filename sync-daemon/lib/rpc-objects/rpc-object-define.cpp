/* The value rules shared by every RPC object type (see rpc-object-define.h). */
#include "rpc-object-define.h"

#include <string.h>

#include <string>

/* Properties are readable and writable, never construct-time; the setters
 * decide themselves when a change is notified. */
static const GParamFlags LUMV_RPC_PARAM_FLAGS =
    (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

/* Intern the '-' form of a C identifier; the object system keeps pointers to
 * the name, nick and blurb for ever. */
const gchar *lumv_rpc_property_name (const gchar *c_name)
{
    std::string name (c_name);
    for (char &c : name)
        if (c == '_')
            c = '-';
    return g_intern_string (name.c_str ());
}

GParamSpec *lumv_rpc_pspec_string (const gchar *c_name)
{
    const gchar *name = lumv_rpc_property_name (c_name);
    return g_param_spec_string (name, name, name, NULL, LUMV_RPC_PARAM_FLAGS);
}

GParamSpec *lumv_rpc_pspec_int (const gchar *c_name)
{
    const gchar *name = lumv_rpc_property_name (c_name);
    return g_param_spec_int (name, name, name, G_MININT, G_MAXINT, 0, LUMV_RPC_PARAM_FLAGS);
}

GParamSpec *lumv_rpc_pspec_int64 (const gchar *c_name)
{
    const gchar *name = lumv_rpc_property_name (c_name);
    return g_param_spec_int64 (name, name, name, G_MININT64, G_MAXINT64, 0, LUMV_RPC_PARAM_FLAGS);
}

GParamSpec *lumv_rpc_pspec_boolean (const gchar *c_name)
{
    const gchar *name = lumv_rpc_property_name (c_name);
    return g_param_spec_boolean (name, name, name, FALSE, LUMV_RPC_PARAM_FLAGS);
}

/* Store unless equal, as texts; two NULLs are equal. */
void lumv_rpc_set_string (GObject *object, gchar **slot, GParamSpec *pspec, const gchar *value)
{
    if (g_strcmp0 (*slot, value) == 0)
        return;
    lumv_rpc_replace_string (object, slot, pspec, value);
}

/* Store always; copy first, as `value` may be the stored text itself. */
void lumv_rpc_replace_string (GObject *object, gchar **slot, GParamSpec *pspec, const gchar *value)
{
    gchar *copy = g_strdup (value);
    g_free (*slot);
    *slot = copy;
    g_object_notify_by_pspec (object, pspec);
}

/* Store unless equal. */
void lumv_rpc_set_int (GObject *object, gint *slot, GParamSpec *pspec, gint value)
{
    if (*slot == value)
        return;
    *slot = value;
    g_object_notify_by_pspec (object, pspec);
}

/* Store unless equal. */
void lumv_rpc_set_int64 (GObject *object, gint64 *slot, GParamSpec *pspec, gint64 value)
{
    if (*slot == value)
        return;
    *slot = value;
    g_object_notify_by_pspec (object, pspec);
}

/* Store unless equal; any non-zero value is TRUE, so that 2 after TRUE is
 * no change. */
void lumv_rpc_set_boolean (GObject *object, gboolean *slot, GParamSpec *pspec, gboolean value)
{
    value = value ? TRUE : FALSE;
    if (*slot == value)
        return;
    *slot = value;
    g_object_notify_by_pspec (object, pspec);
}

/* Library ids are 36 ASCII characters. Anything else is cut to what fits,
 * never read beyond its own NUL, and never split inside a UTF-8 sequence,
 * so the member stays a valid text for the RPC encoding. */
void lumv_rpc_set_id (GObject *object, gchar (*slot)[LUMV_RPC_ID_SIZE], GParamSpec *pspec,
                      const gchar *value)
{
    size_t len = 0;
    if (value) {
        len = strnlen (value, LUMV_RPC_ID_SIZE - 1);
        /* A continuation byte right after the cut means the cut splits a
         * character: go back to that character's first byte. */
        if (len == LUMV_RPC_ID_SIZE - 1 && ((guchar)value[len] & 0xC0) == 0x80) {
            while (len > 0 && ((guchar)value[len] & 0xC0) == 0x80)
                len--;
        }
        memmove (*slot, value, len);
    }
    (*slot)[len] = '\0';
    g_object_notify_by_pspec (object, pspec);
}
