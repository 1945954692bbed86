/*
 * Error domains, the argument readers of marshals and the making of reply
 * texts.
 */
#include "internal.h"
#include "zendel.h"

#include <climits>
#include <cstdlib>

// Defines the quark functions of the library's two error domains, zendel_error_quark and
// zendel_remote_error_quark.
G_DEFINE_QUARK (zendel, zendel_error)
G_DEFINE_QUARK (zendel - remote, zendel_remote_error)

namespace zendel {

// NULL text becomes JSON null. jansson's json_string refuses text that is not valid UTF-8; such
// text is tried again with the invalid bytes replaced, and an empty string is the last resort.
json_t *json_text (const char *text)
{
    if (!text)
        return json_null ();
    json_t *s = json_string (text);
    if (s)
        return s;
    gchar *valid = g_utf8_make_valid (text, -1);
    s = json_string (valid);
    g_free (valid);
    return s ? s : json_string ("");
}

// Gives {"err_code":code,"err_msg":msg} in compact form, or an empty string if dumping fails.
std::string error_reply (int code, const std::string &msg)
{
    json_t *reply = json_object ();
    json_object_set_new (reply, "err_code", json_integer (code));
    json_object_set_new (reply, "err_msg", json_text (msg.c_str ()));
    char *text = json_dumps (reply, JSON_COMPACT);
    std::string out = text ? text : "";
    free (text);
    json_decref (reply);
    return out;
}

} // namespace zendel

// A missing index, a non-integer value and a value outside int all give 0, so 0 cannot be told
// apart from a real zero: 3000000000 reads as 0.
int zendel_param_get_int (json_t *param_array, int index)
{
    json_t *v = json_array_get (param_array, index);
    if (!json_is_integer (v))
        return 0;
    json_int_t i = json_integer_value (v);
    return i < INT_MIN || i > INT_MAX ? 0 : int (i);
}

gint64 zendel_param_get_int64 (json_t *param_array, int index)
{
    json_t *v = json_array_get (param_array, index);
    return json_is_integer (v) ? gint64 (json_integer_value (v)) : 0;
}

// Gives NULL when the element is absent or not a string. The text belongs to the array and lives
// only as long as the array does.
const char *zendel_param_get_string (json_t *param_array, int index)
{
    return json_string_value (json_array_get (param_array, index));
}

// Replaces any earlier "ret".
void zendel_set_int_to_ret_object (json_t *object, json_int_t ret)
{
    g_return_if_fail (json_is_object (object));
    json_object_set_new (object, "ret", json_integer (ret));
}

// Takes ownership of `ret` and frees it on both paths; a NULL `ret` is stored as JSON null.
void zendel_set_string_to_ret_object (json_t *object, gchar *ret)
{
    if (!json_is_object (object)) {
        g_critical ("%s: object is not a JSON object", G_STRFUNC);
        g_free (ret);
        return;
    }
    json_object_set_new (object, "ret", zendel::json_text (ret));
    g_free (ret);
}

// Takes over the caller's reference to `ret`.
void zendel_set_object_to_ret_object (json_t *object, GObject *ret)
{
    if (!json_is_object (object)) {
        g_critical ("%s: object is not a JSON object", G_STRFUNC);
        if (ret)
            g_object_unref (ret);
        return;
    }
    if (ret) {
        json_object_set_new (object, "ret", zendel_object_to_json (ret));
        g_object_unref (ret);
    } else {
        json_object_set_new (object, "ret", json_null ());
    }
}

// Entries that are not objects are skipped, yet every element is still released with
// g_object_unref.
void zendel_set_objlist_to_ret_object (json_t *object, GList *ret)
{
    if (!json_is_object (object)) {
        g_critical ("%s: object is not a JSON object", G_STRFUNC);
        g_list_free_full (ret, g_object_unref);
        return;
    }
    json_t *array = json_array ();
    for (GList *l = ret; l; l = l->next)
        if (G_IS_OBJECT (l->data))
            json_array_append_new (array, zendel_object_to_json (G_OBJECT (l->data)));
    json_object_set_new (object, "ret", array);
    g_list_free_full (ret, g_object_unref);
}

// Takes over the caller's reference to `ret`, which json_object_set_new steals, or drops it on the
// error path.
void zendel_set_json_to_ret_object (json_t *object, json_t *ret)
{
    if (!json_is_object (object)) {
        g_critical ("%s: object is not a JSON object", G_STRFUNC);
        json_decref (ret);
        return;
    }
    json_object_set_new (object, "ret", ret ? ret : json_null ());
}

// An error wins over whatever the marshal stored: code 3 with message "bad" becomes
// {"err_code":3,"err_msg":"bad"}. The result is g_malloc'd text for g_free, or NULL with *len set
// to 0 when dumping fails.
gchar *zendel_marshal_set_ret_common (json_t *object, gsize *len, GError *error)
{
    std::string text;
    if (error) {
        text = zendel::error_reply (error->code, error->message ? error->message : "");
    } else {
        json_t *reply;
        if (json_object_get (object, "ret")) {
            // The marshal's own object is used as the reply; the extra reference is dropped right
            // after dumping.
            reply = json_incref (object);
        } else {
            // A marshal that stored nothing answers null, not "{}".
            reply = json_object ();
            json_object_set_new (reply, "ret", json_null ());
        }
        char *s = json_dumps (reply, JSON_COMPACT);
        json_decref (reply);
        if (!s) {
            if (len)
                *len = 0;
            return NULL;
        }
        text = s;
        free (s);
    }
    if (len)
        *len = text.size ();
    return g_strndup (text.data (), text.size ());
}
