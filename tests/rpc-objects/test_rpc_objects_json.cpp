// The RPC object types through the RPC library's JSON form and back, as the
// daemon sends them and the client rebuilds them: every property of every
// type keeps its value, null texts stay null, int64 keeps its full range,
// and members named with '_' reach the '-' property.
#include <gtest/gtest.h>

#include <string>

#include "lumivar-rpc-objects.h"
#include "zendel.h"

namespace {

struct Row {
    const char *type_name;
    GType (*get_type) ();
};

const Row kTypes[] = {
    {"LumivarRepo", lumivar_repo_get_type},
    {"LumivarTask", lumivar_task_get_type},
    {"LumivarCloneTask", lumivar_clone_task_get_type},
    {"LumivarSyncTask", lumivar_sync_task_get_type},
    {"LumivarEncryptionInfo", lumivar_encryption_info_get_type},
    {"LumivarDiffEntry", lumivar_diff_entry_get_type},
    {"LumivarFileSyncError", lumivar_file_sync_error_get_type},
    {"LumivarSessionInfo", lumivar_session_info_get_type},
};

// A value for property number `i` (from 0) in one of two fillings, so that
// neighbouring properties differ and every kind sees both ends of its range.
// Filling 1 leaves every other text null.
void fill (GValue *v, GType kind, guint i, int filling)
{
    g_value_init (v, kind);
    bool odd = (i + filling) % 2;
    if (kind == G_TYPE_STRING) {
        if (filling == 1 && odd)
            return; // stays null
        std::string s = "v" + std::to_string (i) + (odd ? " \xc3\xa9\"\\/" : "");
        g_value_set_string (v, s.c_str ());
    } else if (kind == G_TYPE_INT) {
        g_value_set_int (v, odd ? G_MININT : G_MAXINT - (gint)i);
    } else if (kind == G_TYPE_INT64) {
        g_value_set_int64 (v, odd ? G_MININT64 : G_MAXINT64 - (gint64)i);
    } else {
        g_value_set_boolean (v, !odd);
    }
}

// Encodes to text and decodes again, as the pipe does.
GObject *round_trip (GObject *obj, GType type)
{
    json_t *json = zendel_object_to_json (obj);
    EXPECT_NE (json, nullptr);
    if (!json)
        return nullptr;
    char *text = json_dumps (json, JSON_COMPACT);
    json_decref (json);
    json_error_t jerr;
    json_t *back = json_loads (text, 0, &jerr);
    free (text);
    EXPECT_NE (back, nullptr) << jerr.text;
    if (!back)
        return nullptr;
    GObject *copy = zendel_json_to_object (back, type);
    json_decref (back);
    return copy;
}

TEST (RpcObjectsJson, EveryPropertySurvivesTheRoundTrip)
{
    for (const Row &row : kTypes) {
        for (int filling = 0; filling < 2; filling++) {
            SCOPED_TRACE (std::string (row.type_name) + " filling " + std::to_string (filling));
            GType type = row.get_type ();
            GObject *obj = G_OBJECT (g_object_new (type, nullptr));
            guint n = 0;
            GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (obj), &n);
            for (guint i = 0; i < n; i++) {
                GValue v = G_VALUE_INIT;
                fill (&v, specs[i]->value_type, i, filling);
                g_object_set_property (obj, specs[i]->name, &v);
                g_value_unset (&v);
            }

            GObject *copy = round_trip (obj, type);
            ASSERT_NE (copy, nullptr);
            EXPECT_EQ (G_OBJECT_TYPE (copy), type);
            for (guint i = 0; i < n; i++) {
                GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
                g_value_init (&a, specs[i]->value_type);
                g_value_init (&b, specs[i]->value_type);
                g_object_get_property (obj, specs[i]->name, &a);
                g_object_get_property (copy, specs[i]->name, &b);
                if (specs[i]->value_type == G_TYPE_STRING)
                    EXPECT_STREQ (g_value_get_string (&b), g_value_get_string (&a))
                        << specs[i]->name;
                else
                    EXPECT_EQ (g_param_values_cmp (specs[i], &a, &b), 0) << specs[i]->name;
                g_value_unset (&a);
                g_value_unset (&b);
            }
            g_free (specs);
            g_object_unref (copy);
            g_object_unref (obj);
        }
    }
}

// A new LumivarRepo has the empty text as id (not null) and defaults
// elsewhere; the client must see the same.
TEST (RpcObjectsJson, DefaultsSurvive)
{
    LumivarRepo *repo = lumivar_repo_new ();
    LumivarRepo *copy = LUMIVAR_REPO (round_trip (G_OBJECT (repo), LUMIVAR_TYPE_REPO));
    ASSERT_NE (copy, nullptr);
    EXPECT_STREQ (lumivar_repo_get_id (copy), "");
    EXPECT_EQ (lumivar_repo_get_name (copy), nullptr);
    EXPECT_EQ (lumivar_repo_get_head_cmmt_id (copy), nullptr);
    EXPECT_EQ (lumivar_repo_get_group_id (copy), 0);
    EXPECT_FALSE (lumivar_repo_get_is_shared (copy));
    g_object_unref (copy);
    g_object_unref (repo);
}

// Members named the way the daemon writes them ('_') set the '-' property.
TEST (RpcObjectsJson, UnderscoreMembersReachTheProperty)
{
    struct Case {
        GType (*get_type) ();
        const char *member;
        const char *property;
    };
    const Case cases[] = {
        {lumivar_repo_get_type, "enc_version", "enc-version"},
        {lumivar_repo_get_type, "last_sync_time", "last-sync-time"},
        {lumivar_encryption_info_get_type, "enc_version", "enc-version"},
        {lumivar_task_get_type, "fs_objects_done", "fs-objects-done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.member);
        json_t *json = json_pack ("{si}", c.member, 3);
        GObject *obj = zendel_json_to_object (json, c.get_type ());
        json_decref (json);
        ASSERT_NE (obj, nullptr);
        gint v = 0;
        g_object_get (obj, c.property, &v, nullptr);
        EXPECT_EQ (v, 3);
        g_object_unref (obj);
    }
    json_t *json = json_pack ("{ss}", "head_cmmt_id", "abc");
    GObject *obj = zendel_json_to_object (json, lumivar_repo_get_type ());
    json_decref (json);
    ASSERT_NE (obj, nullptr);
    EXPECT_STREQ (lumivar_repo_get_head_cmmt_id (LUMIVAR_REPO (obj)), "abc");
    g_object_unref (obj);
}

} // namespace
