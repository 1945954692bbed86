/*
 * Tests the library pieces that work without a connection: GObject to JSON and back, signature
 * keys, function registration, reply text building, and request parameter readers. The object
 * tests build TestItem instances and compare the JSON text from dump against fixed strings.
 * Reading from JSON is checked by converting to an object and back again.
 */
#include "test_item.h"
#include "test_service.h"
#include "zendel.h"

#include <gtest/gtest.h>

using zt::dump;
using zt::JsonPtr;

namespace {

TestItem *new_item ()
{
    return TEST_ITEM (g_object_new (TEST_TYPE_ITEM, NULL));
}

TEST (ObjectJson, WritesReadablePropertiesByCanonicalName)
{
    TestItem *item = new_item ();
    // "repo_id" works here through GLib's '_' and '-' equivalence. 1 << 40 is 1099511627776 and
    // G_MAXUINT is 4294967295, both written in full.
    g_object_set (item, "name", "ä doc", "count", -7, "size", G_GINT64_CONSTANT (1) << 40, "flag",
                  TRUE, "repo_id", "abc", "level", G_MAXUINT, "percent", 42, "ratio", 0.5, NULL);
    JsonPtr j (zendel_object_to_json (G_OBJECT (item)));
    // "ratio" (a double) does not travel; "repo-id" keeps its '-' form.
    EXPECT_EQ (dump (j.v), "{\"count\":-7,\"flag\":true,\"level\":4294967295,\"name\":\"ä doc\","
                           "\"percent\":42,\"repo-id\":\"abc\",\"size\":1099511627776}");
    g_object_unref (item);

    item = new_item ();
    // A fresh item shows the defaults: NULL strings become JSON null and numbers become 0.
    JsonPtr d (zendel_object_to_json (G_OBJECT (item)));
    EXPECT_EQ (dump (d.v), "{\"count\":0,\"flag\":false,\"level\":0,\"name\":null,\"percent\":0,"
                           "\"repo-id\":null,\"size\":0}");
    g_object_unref (item);
}

struct FromJsonCase {
    const char *name;
    const char *json;
    const char *expected; // zendel_object_to_json of the result
};

TEST (ObjectJson, ReadsMembersThatFit)
{
    const char *defaults = "{\"count\":0,\"flag\":false,\"level\":0,\"name\":null,\"percent\":0,"
                           "\"repo-id\":null,\"size\":0}";
    const FromJsonCase cases[] = {
        {"every kind",
         "{\"name\":\"n\",\"count\":-3,\"size\":8589934592,\"flag\":true,"
         "\"repo-id\":\"r\",\"level\":7,\"percent\":100}",
         "{\"count\":-3,\"flag\":true,\"level\":7,\"name\":\"n\",\"percent\":100,"
         "\"repo-id\":\"r\",\"size\":8589934592}"},
        {"'_' alias", "{\"repo_id\":\"r\"}",
         "{\"count\":0,\"flag\":false,\"level\":0,\"name\":null,\"percent\":0,"
         "\"repo-id\":\"r\",\"size\":0}"},
        {"alias and canonical: later wins", "{\"repo-id\":\"a\",\"repo_id\":\"b\"}",
         "{\"count\":0,\"flag\":false,\"level\":0,\"name\":null,\"percent\":0,"
         "\"repo-id\":\"b\",\"size\":0}"},
        {"null string", "{\"name\":null}", defaults},
        {"empty object", "{}", defaults},
        {"unknown member", "{\"nope\":1,\"ratio_x\":\"y\"}", defaults},
        {"string for int", "{\"count\":\"5\"}", defaults},
        {"real for int64", "{\"size\":1.5}", defaults},
        {"int beyond 32 bits", "{\"count\":4294967296}", defaults},
        {"negative uint", "{\"level\":-1}", defaults},
        {"outside the property's range", "{\"percent\":101}", defaults},
        {"int for boolean", "{\"flag\":1}", defaults},
        {"int for string", "{\"name\":5}", defaults},
        {"object for string", "{\"name\":{}}", defaults},
        {"double property never read", "{\"ratio\":0.5}", defaults},
    };
    // Each case parses, converts, and serializes again. A member that does not fit is skipped and
    // leaves the default, but the object is still created.
    for (const auto &c : cases) {
        JsonPtr in (json_loads (c.json, 0, NULL));
        ASSERT_NE (in.v, nullptr) << c.name;
        GObject *obj = zendel_json_to_object (in.v, TEST_TYPE_ITEM);
        ASSERT_NE (obj, nullptr) << c.name;
        JsonPtr out (zendel_object_to_json (obj));
        EXPECT_EQ (dump (out.v), c.expected) << c.name;
        // ratio is checked on its own because it never appears in the output JSON.
        EXPECT_EQ (TEST_ITEM (obj)->ratio, 0.0) << c.name;
        g_object_unref (obj);
    }
}

TEST (ObjectJson, NonObjectGivesNothing)
{
    const char *texts[] = {"null", "[]", "\"x\"", "3"};
    for (const char *t : texts) {
        // JSON_DECODE_ANY is needed because jansson's json_loads otherwise refuses top-level
        // values that are not arrays or objects. With it, "null", "\"x\"" and "3" reach the
        // converter, and "[]" shows that an array is refused too.
        JsonPtr in (json_loads (t, JSON_DECODE_ANY, NULL));
        EXPECT_EQ (zendel_json_to_object (in.v, TEST_TYPE_ITEM), nullptr) << t;
    }
}

TEST (Signature, EqualInputsGiveEqualKeys)
{
    struct Case {
        gchar *a, *b;
        bool equal;
    } cases[] = {
        {zendel_compute_signature ("int", 2, "string", "int"),
         zendel_compute_signature ("int", 2, "string", "int"), true},
        {zendel_compute_signature ("int", 2, "string", "int"),
         zendel_compute_signature ("int", 2, "int", "string"), false},
        {zendel_compute_signature ("int", 0), zendel_compute_signature ("string", 0), false},
        {zendel_compute_signature ("int", 0), zendel_compute_signature ("int", 1, "int"), false},
        {zendel_compute_signature ("objlist", 1, "int"),
         zendel_compute_signature ("object", 1, "int"), false},
    };
    // The cases show that parameter order, result type, parameter count, and object versus objlist
    // all change the key.
    for (auto &c : cases) {
        ASSERT_NE (c.a, nullptr);
        ASSERT_NE (c.b, nullptr);
        EXPECT_EQ (g_str_equal (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        g_free (c.a);
        g_free (c.b);
    }
}

TEST (Registration, NeedsServiceAndMarshal)
{
    zt::register_test_service ();
    gchar *known = zendel_compute_signature ("int", 2, "int", "int");
    gchar *unknown = zendel_compute_signature ("json", 3, "int", "int", "int");
    // g_free only stands in as some function pointer. Registration fails for an unknown service,
    // and for a signature with no marshal, here json with three ints.
    EXPECT_FALSE (zendel_server_register_function ("no-such-service", (void *)g_free, "f", known));
    EXPECT_FALSE (zendel_server_register_function (zt::kService, (void *)g_free, "f", unknown));
    g_free (known);
    g_free (unknown);
}

TEST (Reply, SetRetCommon)
{
    // The setters take the value; the reply text leaves object and error alone.
    json_t *obj = json_object ();
    // The setter takes ownership of the g_strdup copy, which json_decref later releases with obj.
    zendel_set_string_to_ret_object (obj, g_strdup ("x\"y"));
    gsize len = 0;
    gchar *text = zendel_marshal_set_ret_common (obj, &len, NULL);
    EXPECT_STREQ (text, "{\"ret\":\"x\\\"y\"}");
    EXPECT_EQ (len, strlen (text));
    g_free (text);

    GError *error = g_error_new_literal (g_quark_from_static_string ("t"), 503, "bad \"arg\"");
    // With an error, the reply carries err_code and err_msg only, and the stored "ret" is left
    // out.
    text = zendel_marshal_set_ret_common (obj, &len, error);
    EXPECT_STREQ (text, "{\"err_code\":503,\"err_msg\":\"bad \\\"arg\\\"\"}");
    EXPECT_EQ (len, strlen (text));
    g_free (text);
    g_error_free (error);
    json_decref (obj);

    // Nothing stored: the reply still has a null "ret".
    obj = json_object ();
    text = zendel_marshal_set_ret_common (obj, &len, NULL);
    EXPECT_STREQ (text, "{\"ret\":null}");
    g_free (text);
    zendel_set_object_to_ret_object (obj, NULL);
    zendel_set_json_to_ret_object (obj, NULL);
    text = zendel_marshal_set_ret_common (obj, &len, NULL);
    EXPECT_STREQ (text, "{\"ret\":null}");
    g_free (text);
    // Unlike a NULL object or JSON value, a NULL list becomes an empty array.
    zendel_set_objlist_to_ret_object (obj, NULL);
    text = zendel_marshal_set_ret_common (obj, &len, NULL);
    EXPECT_STREQ (text, "{\"ret\":[]}");
    g_free (text);
    json_decref (obj);
}

TEST (Reply, ParamReaders)
{
    // Index 0 holds the function name, so parameters start at index 1. The array has 7 elements,
    // which makes index 9 absent.
    JsonPtr p (json_loads ("[\"f\", 5, \"7\", 4294967296, null, \"s\", true]", 0, NULL));
    EXPECT_EQ (zendel_param_get_int (p.v, 1), 5);
    EXPECT_EQ (zendel_param_get_int (p.v, 2), 0); // a string is not an int
    EXPECT_EQ (zendel_param_get_int (p.v, 3), 0); // beyond 32 bits
    // 4294967296 (2^32) is refused as an int but read fully as an int64.
    EXPECT_EQ (zendel_param_get_int64 (p.v, 3), G_GINT64_CONSTANT (4294967296));
    EXPECT_EQ (zendel_param_get_int (p.v, 6), 0); // a boolean is not an int
    EXPECT_EQ (zendel_param_get_int (p.v, 9), 0); // absent
    EXPECT_EQ (zendel_param_get_string (p.v, 4), nullptr);
    EXPECT_EQ (zendel_param_get_string (p.v, 1), nullptr);
    EXPECT_STREQ (zendel_param_get_string (p.v, 5), "s");
    EXPECT_EQ (zendel_param_get_string (p.v, 9), nullptr);
}

} // namespace
