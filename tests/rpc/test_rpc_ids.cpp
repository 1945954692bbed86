// Every RPC function that takes a library id (or a clone task id, the
// library's id) refuses anything but a UUID before it looks anything up:
// ids a little shorter or longer than a library's own, paths, the empty
// text and no text at all. Such ids never reach the sync records, whose
// ids are cut to 36 characters: a 40-character id once replaced (and
// freed) the record of the library it began with while its run used it.
#include "sync_fixture.h"

#include "rpc-functions.h"

#include <functional>

using namespace tvtest;

namespace {

class RpcIdTest : public SyncTest {};

struct IdCall {
    const char *name;
    /* The message for no id; any other refused id gives "Invalid repo id". */
    const char *null_message;
    /* Calls the function with `id`; true when it answered with its failure
     * value (-1 or nothing). */
    std::function<bool (const char *id, GError **error)> call;
};

TEST_F (RpcIdTest, EveryFunctionTakingALibraryIdRefusesAnythingButAUuid)
{
    SyncedLib lib = add_library ("ids");
    ASSERT_TRUE (prime_protocol (lib));
    /* A run of the library is going on while the ids arrive. */
    ASSERT_EQ (sync_repo (m_mgr, lib.repo, TRUE), 0);
    LumvSyncInfo *record = lumv_sync_manager_get_sync_info (m_mgr, lib.id.c_str ());
    ASSERT_NE (record, nullptr);
    LumvSyncTask *task = record->current_task;
    ASSERT_NE (task, nullptr);
    guint records = g_hash_table_size (m_mgr->sync_infos);

    const std::string wt = m_dir.join ("worktrees/other");
    const std::string more = "{\"server_url\": \"" + s_server->url () + "\"}";
    const char *const kNull = "Argument should not be null";
    const char *const kEmpty = "Arguments should not be empty";
    const std::vector<IdCall> calls = {
        {"lumivar_get_repo", kNull,
         [] (const char *id, GError **e) { return !lumivar_get_repo (id, e); }},
        {"lumivar_destroy_repo", kNull,
         [] (const char *id, GError **e) { return lumivar_destroy_repo (id, e) == -1; }},
        {"lumivar_set_repo_token", kEmpty,
         [] (const char *id, GError **e) { return lumivar_set_repo_token (id, "t", e) == -1; }},
        {"lumivar_set_repo_property", kEmpty,
         [] (const char *id, GError **e) {
             return lumivar_set_repo_property (id, "k", "v", e) == -1;
         }},
        {"lumivar_get_repo_property", kEmpty,
         [] (const char *id, GError **e) { return !lumivar_get_repo_property (id, "k", e); }},
        {"lumivar_clone", "Invalid repo id",
         [&] (const char *id, GError **e) {
             return !lumivar_clone (id, 1, "x", wt.c_str (), "t", nullptr, nullptr, SYNC_OWNER,
                                    nullptr, 0, more.c_str (), e);
         }},
        {"lumivar_download", "Invalid repo id",
         [&] (const char *id, GError **e) {
             return !lumivar_download (id, 1, "x", wt.c_str (), "t", nullptr, nullptr, SYNC_OWNER,
                                       nullptr, 0, more.c_str (), e);
         }},
        {"lumivar_cancel_clone_task", kNull,
         [] (const char *id, GError **e) { return lumivar_cancel_clone_task (id, e) == -1; }},
        {"lumivar_remove_clone_task", kNull,
         [] (const char *id, GError **e) { return lumivar_remove_clone_task (id, e) == -1; }},
        {"lumivar_sync", "Repo ID should not be null",
         [] (const char *id, GError **e) { return lumivar_sync (id, nullptr, e) == -1; }},
        {"lumivar_get_repo_sync_task", kNull,
         [] (const char *id, GError **e) { return !lumivar_get_repo_sync_task (id, e); }},
        {"lumivar_find_transfer_task", kNull,
         [] (const char *id, GError **e) { return !lumivar_find_transfer_task (id, e); }},
        {"lumivar_get_path_sync_status", kNull,
         [] (const char *id, GError **e) { return !lumivar_get_path_sync_status (id, "a", 0, e); }},
        {"lumivar_mark_file_locked", kNull,
         [] (const char *id, GError **e) { return lumivar_mark_file_locked (id, "a", e) == -1; }},
        {"lumivar_mark_file_unlocked", kNull,
         [] (const char *id, GError **e) { return lumivar_mark_file_unlocked (id, "a", e) == -1; }},
        {"lumivar_generate_magic_and_random_key", kNull,
         [] (const char *id, GError **e) {
             return !lumivar_generate_magic_and_random_key (2, id, "pw", nullptr, nullptr, e);
         }},
        {"lumivar_diff", kNull,
         [&] (const char *id, GError **e) {
             return !lumivar_diff (id, "", lib.head.c_str (), 0, e);
         }},
    };

    const std::string ids[] = {
        lib.id.substr (0, 35),                 /* 35 characters */
        lib.id + "0",                          /* 37 */
        lib.id + "abcd",                       /* 40 */
        "../x",                                /* a path */
        "../../../../../../../../../../../xx", /* a path of 36 characters */
        "",
    };
    for (const IdCall &c : calls) {
        for (const std::string &id : ids) {
            SCOPED_TRACE (std::string (c.name) + " \"" + id + "\"");
            GError *error = nullptr;
            EXPECT_TRUE (c.call (id.c_str (), &error));
            ASSERT_NE (error, nullptr);
            EXPECT_EQ (error->code, 503);
            EXPECT_STREQ (error->message, "Invalid repo id");
            g_clear_error (&error);
        }
        SCOPED_TRACE (std::string (c.name) + " without id");
        GError *error = nullptr;
        EXPECT_TRUE (c.call (nullptr, &error));
        ASSERT_NE (error, nullptr);
        EXPECT_EQ (error->code, 503);
        EXPECT_STREQ (error->message, c.null_message);
        g_clear_error (&error);
    }

    EXPECT_EQ (g_hash_table_size (m_mgr->sync_infos), records) << "a refused id made a record";
    EXPECT_EQ (lumv_sync_manager_get_sync_info (m_mgr, lib.id.c_str ()), record);
    EXPECT_EQ (record->current_task, task);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_NE (lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ()), nullptr);
}

/* The sync records themselves: only library ids make one, and a status
 * asked for an id that belongs to no library makes none. */
TEST_F (RpcIdTest, OnlyLibraryIdsMakeSyncRecords)
{
    guint records = g_hash_table_size (m_mgr->sync_infos);
    const std::string uuid = "0f0e0d0c-0b0a-4909-8807-060504030201";
    EXPECT_EQ (get_sync_info (m_mgr, (uuid + "ff").c_str ()), nullptr);
    EXPECT_EQ (get_sync_info (m_mgr, "../x"), nullptr);
    char *status = lumivar_get_path_sync_status (uuid.c_str (), "", 1, nullptr);
    EXPECT_STREQ (status, "none");
    g_free (status);
    status = lumivar_get_path_sync_status (uuid.c_str (), "a/b", 0, nullptr);
    g_free (status);
    EXPECT_EQ (g_hash_table_size (m_mgr->sync_infos), records);
    EXPECT_NE (get_sync_info (m_mgr, uuid.c_str ()), nullptr);
    EXPECT_EQ (g_hash_table_size (m_mgr->sync_infos), records + 1);
}

} // namespace
