// Typed members of JSON objects.
#include "utils.h"

json_int_t json_object_get_int_member (json_t *object, const char *key)
{
    json_t *member = json_object_get (object, key);
    return json_is_integer (member) ? json_integer_value (member) : 0;
}

const char *json_object_get_string_member (json_t *object, const char *key)
{
    json_t *member = json_object_get (object, key);
    return json_is_string (member) ? json_string_value (member) : NULL;
}

gboolean json_object_has_member (json_t *object, const char *key)
{
    return json_object_get (object, key) != NULL;
}

void json_object_set_int_member (json_t *object, const char *key, json_int_t value)
{
    json_object_set_new (object, key, json_integer (value));
}

void json_object_set_string_member (json_t *object, const char *key, const char *value)
{
    g_return_if_fail (value != NULL);
    // Jansson refuses texts that are not UTF-8; the member is then left alone.
    json_object_set_new (object, key, json_string (value));
}
