// File sync errors: rows, de-duplication, the "sync.error" notification,
// listing and deletion.
#include "repo_fixture.h"

#include "file-sync-error.h"
#include "lumivar-file-sync-error.h"
#include "mq-mgr.h"
#include "rpc-functions.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using tvtest::RepoTest;

namespace {

// In FileSyncErrorCases these are placeholders that case_text swaps for ids made fresh for each
// case. kUnknown is never added as a library.
const char kLib[] = "aaaaaaaa-1111-4111-8111-111111111111";
const char kUnknown[] = "ffffffff-9999-4999-8999-999999999999";

/* One report, or (with `del` set) the deletion of the newest row, and
 * the notification contents that must follow it. */
struct Step {
    // Left null in deletion steps, which use none of the report fields.
    const char *repo;
    const char *name;
    const char *path;
    int err_id;
    // The content strings of the sync.error messages expected right after this step, in order.
    std::vector<std::string> notifications;
    bool del = false;
};

/* A row as listed: path (or "<null>") and error id, newest first. */
struct Row {
    std::string path;
    int err_id;
    bool operator== (const Row &o) const { return path == o.path && err_id == o.err_id; }
};

// Lets gtest print rows in failure messages.
std::ostream &operator<< (std::ostream &out, const Row &row)
{
    return out << "(" << row.path << ", " << row.err_id << ")";
}

struct Case {
    const char *what;
    std::vector<Step> steps;
    std::vector<Row> rows; /* rows of kLib and kUnknown, newest first */
};

// Builds the expected content with exact spacing and member order, leaving out path when it is
// null. For example, note("a.txt", 0) gives {"repo_id": "<id>", "repo_name": "Docs", "path":
// "a.txt", "err_id": 0}, with kLib as the id.
std::string note (const char *path, int err_id, const char *name = "Docs", const char *id = kLib)
{
    std::string s = std::string ("{\"repo_id\": \"") + id + "\", \"repo_name\": \"" + name + "\", ";
    if (path)
        s += std::string ("\"path\": \"") + path + "\", ";
    return s + "\"err_id\": " + std::to_string (err_id) + "}";
}

// A limit of -1 lists every row from offset on, as the checks below rely on. The list and its
// objects are freed before returning.
std::vector<Row> list_rows (int offset, int limit)
{
    std::vector<Row> rows;
    GError *error = nullptr;
    GList *list = lumivar_get_file_sync_errors (offset, limit, &error);
    EXPECT_EQ (error, nullptr);
    for (GList *ptr = list; ptr; ptr = ptr->next) {
        LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (ptr->data);
        const char *path = lumivar_file_sync_error_get_path (e);
        rows.push_back ({path ? path : "<null>", lumivar_file_sync_error_get_err_id (e)});
    }
    g_list_free_full (list, g_object_unref);
    return rows;
}

} // namespace

TEST_F (RepoTest, FileSyncErrorCases)
{
    // A repeat of the same library, path and id sends nothing and only moves its row to the top. A
    // new id for the same path notifies again and replaces the row. A null path is a library
    // error, kept apart from file errors. An unknown library is recorded only when the report
    // carries a name. A report for a deleted row notifies nothing. The name in the report is used
    // over the library's own.
    const Case cases[] = {
        {"same error twice: one notification, one row",
         {{kLib, nullptr, "a.txt", 0, {note ("a.txt", 0)}}, {kLib, nullptr, "a.txt", 0, {}}},
         {{"a.txt", 0}}},
        {"new id for the same path notifies again and replaces the row",
         {{kLib, "Docs", "dir/b c.txt", 5, {note ("dir/b c.txt", 5)}},
          {kLib, "Docs", "dir/b c.txt", 6, {note ("dir/b c.txt", 6)}}},
         {{"dir/b c.txt", 6}}},
        {"library error and file error are separate; no path member",
         {{kLib, nullptr, nullptr, 24, {note (nullptr, 24)}},
          {kLib, nullptr, "a.txt", 27, {note ("a.txt", 27)}},
          {kLib, nullptr, nullptr, 24, {}}},
         {{"<null>", 24}, {"a.txt", 27}}},
        {"a repeated report moves its row to the top",
         {{kLib, nullptr, "x", 2, {note ("x", 2)}},
          {kLib, nullptr, "y", 2, {note ("y", 2)}},
          {kLib, nullptr, "x", 2, {}}},
         {{"x", 2}, {"y", 2}}},
        {"unknown library without a name: nothing", {{kUnknown, nullptr, "a.txt", 3, {}}}, {}},
        {"unknown library with a name is recorded",
         {{kUnknown, "Gone", "a.txt", 3, {note ("a.txt", 3, "Gone", kUnknown)}}},
         {{"a.txt", 3}}},
        {"deleted row comes back without a notification",
         {{kLib, nullptr, "a.txt", 37, {note ("a.txt", 37)}},
          {nullptr, nullptr, nullptr, 0, {}, true},
          {kLib, nullptr, "a.txt", 37, {}}},
         {{"a.txt", 37}}},
        {"the name given wins over the record's",
         {{kLib, "Old name", "q", 4, {note ("q", 4, "Old name")}}},
         {{"q", 4}}},
    };

    ASSERT_NE (open_session (), nullptr);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE (c.what);
        // Each case has libraries of its own, so that nothing reported by
        // an earlier case counts as already told, and starts with no rows.
        char lib[37], unknown[37];
        // n padded to 12 digits fills the last group, so the id has 36 characters plus the
        // terminating NUL; for n = 3 it ends in 000000000003.
        g_snprintf (lib, sizeof (lib), "aaaaaaaa-0000-4000-8000-%012d", n);
        g_snprintf (unknown, sizeof (unknown), "ffffffff-0000-4000-8000-%012d", n++);
        // The worktree folder is named after the id, so no two cases share one.
        add_library (lib, "Docs", lib);
        exec ("DELETE FROM FileSyncError");
        // Replaces every occurrence of both placeholders, in the repo id sent and in the expected
        // notifications alike.
        auto case_text = [&] (std::string text) {
            for (auto [from, to] :
                 {std::pair<const char *, const char *> (kLib, lib), {kUnknown, unknown}})
                for (size_t at; (at = text.find (from)) != std::string::npos;)
                    text.replace (at, strlen (from), to);
            return text;
        };

        for (const Step &step : c.steps) {
            if (step.del) {
                GError *error = nullptr;
                // The newest row has the largest id.
                std::vector<std::string> ids =
                    column ("SELECT id FROM FileSyncError ORDER BY id DESC");
                ASSERT_FALSE (ids.empty ());
                EXPECT_EQ (lumivar_del_file_sync_error_by_id (std::stoi (ids[0]), &error), 0);
                // Deletion cases hold one row at this point, so the list must now be empty.
                EXPECT_TRUE (list_rows (0, -1).empty ());
            } else {
                send_file_sync_error (case_text (step.repo).c_str (), step.name, step.path,
                                      step.err_id);
            }
            std::vector<std::string> expected;
            for (const std::string &text : step.notifications)
                expected.push_back (case_text (text));
            std::vector<std::string> seen;
            // Drains every queued message after each step, so each notification is matched to the
            // step that caused it.
            while (json_t *msg = lumv_mq_manager_pop_message (m_s->mq_mgr)) {
                EXPECT_STREQ (json_string_value (json_object_get (msg, "type")), "sync.error");
                seen.push_back (json_string_value (json_object_get (msg, "content")));
                json_decref (msg);
            }
            EXPECT_EQ (seen, expected);
        }
        EXPECT_EQ (list_rows (0, -1), c.rows);
    }
}

// Rows are rewritten on every report: the newer report has the larger id,
// and offset and limit page through the newest first.
TEST_F (RepoTest, FileSyncErrorListing)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kLib, "Docs");
    send_file_sync_error (kLib, nullptr, "one", 1);
    // The table holds exactly one row here, so the first entry is its id.
    std::string first_id = column ("SELECT id FROM FileSyncError")[0];
    send_file_sync_error (kLib, nullptr, "two", 2);
    send_file_sync_error (kLib, nullptr, "three", 3);
    send_file_sync_error (kLib, nullptr, "one", 1);
    std::string moved_id = column ("SELECT id FROM FileSyncError WHERE path='one'")[0];
    // A repeated report rewrites the row under a new, larger id instead of updating it in place.
    EXPECT_GT (std::stoi (moved_id), std::stoi (first_id));

    // Newest first: one was reported last, then three. Offset 2 leaves only two, and an offset
    // past the end gives nothing.
    EXPECT_EQ (list_rows (0, 2), (std::vector<Row>{{"one", 1}, {"three", 3}}));
    EXPECT_EQ (list_rows (2, 2), (std::vector<Row>{{"two", 2}}));
    EXPECT_EQ (list_rows (0, -1).size (), 3u);
    EXPECT_TRUE (list_rows (5, 2).empty ());

    GError *error = nullptr;
    GList *list = lumivar_get_file_sync_errors (0, 1, &error);
    ASSERT_EQ (g_list_length (list), 1u);
    LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (list->data);
    EXPECT_STREQ (lumivar_file_sync_error_get_repo_id (e), kLib);
    EXPECT_STREQ (lumivar_file_sync_error_get_repo_name (e), "Docs");
    // The first listed row is the one reported again.
    EXPECT_EQ (lumivar_file_sync_error_get_id (e), std::stoi (moved_id));
    gint64 now = (gint64)time (nullptr);
    EXPECT_LE (lumivar_file_sync_error_get_timestamp (e), now);
    // The timestamp is in seconds and must fall within the last minute.
    EXPECT_GE (lumivar_file_sync_error_get_timestamp (e), now - 60);
    g_list_free_full (list, g_object_unref);

    EXPECT_EQ (lumivar_del_file_sync_error_by_id (std::stoi (moved_id), &error), 0);
    // Deleting by id removes only that row.
    EXPECT_EQ (list_rows (0, -1).size (), 2u);
}
