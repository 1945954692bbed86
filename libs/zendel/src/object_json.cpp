/*
 * Objects on the wire: a GObject travels as a JSON object of its readable
 * properties, by canonical name ('-' form), and comes back as a new object
 * of the type the receiver asks for.
 */
#include "internal.h"
#include "zendel.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The JSON form of one property value; NULL for types that do not travel.
json_t *value_to_json (const GValue *v)
{
    switch (G_TYPE_FUNDAMENTAL (G_VALUE_TYPE (v))) {
    case G_TYPE_STRING:
        return zendel::json_text (g_value_get_string (v));
    case G_TYPE_INT:
        return json_integer (g_value_get_int (v));
    case G_TYPE_UINT:
        return json_integer (g_value_get_uint (v));
    case G_TYPE_LONG:
        return json_integer (g_value_get_long (v));
    case G_TYPE_ULONG:
        if (g_value_get_ulong (v) > (gulong)INT64_MAX)
            return NULL;
        return json_integer (json_int_t (g_value_get_ulong (v)));
    case G_TYPE_INT64:
        return json_integer (g_value_get_int64 (v));
    case G_TYPE_UINT64:
        if (g_value_get_uint64 (v) > (guint64)INT64_MAX)
            return NULL;
        return json_integer (json_int_t (g_value_get_uint64 (v)));
    case G_TYPE_BOOLEAN:
        return json_boolean (g_value_get_boolean (v));
    default:
        return NULL;
    }
}

// Fills `v` (initialised to the property's type) from `j`; false when the
// JSON type does not fit or the number is out of the type's range.
bool json_to_value (json_t *j, GValue *v)
{
    json_int_t i = json_is_integer (j) ? json_integer_value (j) : 0;
    switch (G_TYPE_FUNDAMENTAL (G_VALUE_TYPE (v))) {
    case G_TYPE_STRING:
        if (json_is_string (j))
            g_value_set_string (v, json_string_value (j));
        else if (json_is_null (j))
            g_value_set_string (v, NULL);
        else
            return false;
        return true;
    case G_TYPE_INT:
        if (!json_is_integer (j) || i < INT_MIN || i > INT_MAX)
            return false;
        g_value_set_int (v, int (i));
        return true;
    case G_TYPE_UINT:
        if (!json_is_integer (j) || i < 0 || i > json_int_t (UINT_MAX))
            return false;
        g_value_set_uint (v, guint (i));
        return true;
    case G_TYPE_LONG:
        if (!json_is_integer (j) || i < LONG_MIN || i > LONG_MAX)
            return false;
        g_value_set_long (v, glong (i));
        return true;
    case G_TYPE_ULONG:
        if (!json_is_integer (j) || i < 0)
            return false;
        g_value_set_ulong (v, gulong (i));
        return true;
    case G_TYPE_INT64:
        if (!json_is_integer (j))
            return false;
        g_value_set_int64 (v, gint64 (i));
        return true;
    case G_TYPE_UINT64:
        if (!json_is_integer (j) || i < 0)
            return false;
        g_value_set_uint64 (v, guint64 (i));
        return true;
    case G_TYPE_BOOLEAN:
        if (!json_is_boolean (j))
            return false;
        g_value_set_boolean (v, json_is_true (j));
        return true;
    default:
        return false;
    }
}

} // namespace

json_t *zendel_object_to_json (GObject *object)
{
    g_return_val_if_fail (G_IS_OBJECT (object), NULL);
    json_t *out = json_object ();
    guint n = 0;
    GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n);
    for (guint k = 0; k < n; k++) {
        GParamSpec *spec = specs[k];
        if (!(spec->flags & G_PARAM_READABLE))
            continue;
        GValue v = G_VALUE_INIT;
        g_value_init (&v, spec->value_type);
        g_object_get_property (object, spec->name, &v);
        json_t *j = value_to_json (&v);
        g_value_unset (&v);
        // spec->name is the canonical, '-' form of the name.
        if (j)
            json_object_set_new (out, spec->name, j);
    }
    g_free (specs);
    return out;
}

GObject *zendel_json_to_object (json_t *json, GType type)
{
    g_return_val_if_fail (G_TYPE_IS_OBJECT (type) && !G_TYPE_IS_ABSTRACT (type), NULL);
    if (!json_is_object (json))
        return NULL;

    GObjectClass *klass = G_OBJECT_CLASS (g_type_class_ref (type));
    std::vector<const char *> names;
    std::vector<GValue> values;
    values.reserve (json_object_size (json));

    const char *key;
    json_t *member;
    json_object_foreach (json, key, member) {
        std::string name = key;
        for (char &c : name)
            if (c == '_')
                c = '-';
        GParamSpec *spec = g_object_class_find_property (klass, name.c_str ());
        if (!spec || !(spec->flags & G_PARAM_WRITABLE))
            continue;
        GValue v = G_VALUE_INIT;
        g_value_init (&v, spec->value_type);
        // g_param_value_validate is true when the value had to be changed:
        // outside the property's own limits it is mistyped too.
        if (!json_to_value (member, &v) || g_param_value_validate (spec, &v)) {
            g_value_unset (&v);
            continue;
        }
        // "a_b" and "a-b" are one property; the later member wins.
        size_t k = 0;
        while (k < names.size () && names[k] != spec->name)
            k++;
        if (k < names.size ()) {
            g_value_unset (&values[k]);
            values[k] = v;
        } else {
            names.push_back (spec->name);
            values.push_back (v);
        }
    }

    GObject *obj =
        g_object_new_with_properties (type, guint (names.size ()), names.data (), values.data ());
    for (GValue &v : values)
        g_value_unset (&v);
    g_type_class_unref (klass);
    return obj;
}
