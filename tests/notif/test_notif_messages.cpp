// Push messages: head updates, locks, folder permissions, fragments and
// whatever else a server may send.
#include "notif_fixture.h"

#include "filelock-mgr.h"
#include "folder-perms.h"
#include "fileops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tvtest::g_sync_calls;

// Forty-character head ids that pass the commit id check; the markers use them so their heads can
// be told from the real change.
const char kHeadA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char kHeadB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const char kHeadC[] = "cccccccccccccccccccccccccccccccccccccccc";

// Adds a connected library with a live subscription and a locked snapshot of the recorded heads.
class NotifMessageTest : public tvtest::NotifTest {
protected:
    /* A connected server with one subscribed library (m_id). */
    void connect_subscribed ()
    {
        // An ASSERT in this void helper returns only from the helper, so the calling test goes on
        // after a failure here.
        start_server ();
        m_id = add_library ();
        ASSERT_TRUE (connect_and_wait ());
        ASSERT_FALSE (refresh_token_and_subscribe (m_id).empty ());
        ASSERT_TRUE (run_until (
            [&] { return server_subscriptions () == std::vector<std::string> ({m_id}); }));
    }

    std::vector<std::pair<std::string, std::string>> heads ()
    {
        // Copies the list under the lock so that a concurrent append cannot change it while it is
        // copied.
        std::lock_guard<std::mutex> guard (g_sync_calls.lock);
        return g_sync_calls.heads;
    }

    std::string m_id;
};

TEST_F (NotifMessageTest, RepoUpdateOfSubscribedLibraryReachesSyncManager)
{
    connect_subscribed ();
    // Added after the subscription, so it is known to the daemon but never subscribed on this
    // connection.
    std::string other = add_library (); /* known, not subscribed */
    const char *unknown = "00000000-0000-4000-8000-000000000000";

    /* A change on the server is pushed with the new head. */
    json_t *change =
        json_pack ("{s:[{s:s, s:s, s:s}]}", "ops", "op", "put", "path", "b.txt", "content", "Yg==");
    json_t *reply = m_server.control ("POST", "/_test/repos/" + m_id + "/change", change);
    json_decref (change);
    // The head the server announces in its repo-update push.
    std::string head = json_string_value (json_object_get (reply, "head_commit_id"));
    json_decref (reply);
    ASSERT_TRUE (run_until ([&] { return g_sync_calls.head_count () == 1; }));
    EXPECT_EQ (heads ()[0], std::make_pair (m_id, head));

    /* Libraries not subscribed here, unknown or malformed ones and bad
     * head ids change nothing; the marker shows they were all read. */
    struct Case {
        const char *name;
        std::string text;
        const char *log;
    };
    // commit is pasted in raw, so a case can pass null or an unquoted value.
    auto update = [] (const std::string &repo_id, const std::string &commit) {
        return "{\"type\":\"repo-update\",\"content\":{\"repo_id\":\"" + repo_id +
               "\",\"commit_id\":" + commit + "}}";
    };
    // A nullptr log means no particular line is expected for that case.
    const Case cases[] = {
        {"not subscribed", update (other, std::string ("\"") + kHeadB + "\""), nullptr},
        {"unknown library", update (unknown, std::string ("\"") + kHeadB + "\""), nullptr},
        {"id not a uuid", update ("../../x", std::string ("\"") + kHeadB + "\""),
         "Invalid repo update notification: bad repo_id."},
        {"no repo id", "{\"type\":\"repo-update\",\"content\":{\"commit_id\":\"x\"}}",
         "Invalid repo update notification: no repo_id."},
        {"no commit id", "{\"type\":\"repo-update\",\"content\":{\"repo_id\":\"" + m_id + "\"}}",
         "Invalid repo update notification: no commit_id."},
        {"null commit id", update (m_id, "null"),
         "Invalid repo update notification: commit_id is null."},
        {"commit id not an id", update (m_id, "\"../../../etc/passwd\""),
         "Invalid repo update notification: bad commit_id."},
        {"not json", "this is not json", "Failed to parse notification: "},
        {"no type", "{\"content\":{}}", "Invalid notification info: no type."},
        {"no content", "{\"type\":\"repo-update\"}", "Invalid notification info: no content."},
        {"unknown type", "{\"type\":\"something-else\",\"content\":{}}", nullptr},
    };
    // Each case is followed by a marker; push_marker waits until its own head arrives, by which
    // time the case pushed before it has been read.
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        m_log.clear ();
        ASSERT_EQ (push_text (c.text), 1);
        ASSERT_TRUE (push_marker (m_id, kHeadC));
        if (c.log) {
            EXPECT_TRUE (m_log.contains (c.log));
        }
    }
    /* Only the first change and the markers arrived; the connection and
     * the subscription stayed. */
    auto all = heads ();
    // Index 0 is the real change; every later entry must be a kHeadC marker, so no case reached
    // the sync manager.
    for (size_t i = 1; i < all.size (); i++)
        EXPECT_EQ (all[i], std::make_pair (m_id, std::string (kHeadC)));
    // One entry per case plus the first change: with 11 cases, 12.
    EXPECT_EQ (all.size (), 1 + sizeof (cases) / sizeof (cases[0]));
    // Bad messages must not close the connection: the server still saw only one.
    EXPECT_EQ (server_connections (false), 1);
    EXPECT_TRUE (is_subscribed (m_id));
}

TEST_F (NotifMessageTest, FragmentedAndLargeMessagesAreReassembled)
{
    connect_subscribed ();
    std::string msg = "{\"type\":\"repo-update\",\"content\":{\"repo_id\":\"" + m_id +
                      "\",\"commit_id\":\"" + kHeadA + "\"}}";

    /* One message in five frames. */
    ASSERT_EQ (push_text (msg, 5), 1);
    ASSERT_TRUE (run_until ([&] { return g_sync_calls.head_count () == 1; }));
    EXPECT_EQ (heads ()[0], std::make_pair (m_id, std::string (kHeadA)));

    /* One frame larger than the library's receive buffer, and a large
     * message in frames of different sizes. */
    std::string padded = "{\"type\":\"repo-update\",\"content\":{\"repo_id\":\"" + m_id +
                         "\",\"commit_id\":\"" + kHeadB + "\",\"pad\":\"" +
                         std::string (200000, 'p') + "\"}}";
    // 200000 padding characters in an extra "pad" key that the handler does not look at.
    ASSERT_EQ (push_text (padded), 1);
    ASSERT_EQ (push_text (padded, 7), 1);
    // 3 = the five-frame message plus the padded message once whole and once in seven frames.
    ASSERT_TRUE (run_until ([&] { return g_sync_calls.head_count () == 3; }));
    EXPECT_EQ (heads ()[2], std::make_pair (m_id, std::string (kHeadB)));

    /* Above the bound the message is dropped; the next one is read. */
    std::string huge = "{\"type\":\"repo-update\",\"content\":{\"repo_id\":\"" + m_id +
                       "\",\"commit_id\":\"" + kHeadB + "\",\"pad\":\"" +
                       std::string (NOTIF_MAX_MESSAGE_SIZE, 'p') + "\"}}";
    ASSERT_EQ (push_text (huge, 3), 1);
    ASSERT_TRUE (push_marker (m_id, kHeadC));
    // Only the marker was added: 3 before plus 1.
    EXPECT_EQ (g_sync_calls.head_count (), 4u);
    EXPECT_TRUE (m_log.contains ("dropped"));
    // Dropping an oversized message must not close the connection.
    EXPECT_EQ (status (), NOTIF_STATUS_CONNECTED);
}

// Lock and permission messages are tested on a library with a worktree on a server marked as
// professional edition.
class NotifLockPermTest : public NotifMessageTest {
protected:
    void SetUp () override
    {
        NotifMessageTest::SetUp ();
        connect_subscribed ();
        // Set to "true" here; FileLockChanges sets it to "false" at the end to show that lock
        // messages are then ignored.
        lumv_repo_manager_set_server_property (m_session->repo_mgr, url ().c_str (), "is_pro",
                                               "true");
        m_wt = m_dir.join ("worktree/Library");
        m_dir.write ("worktree/Library/a.txt", "a");
        // A file beside the worktree, the target of the paths that try to climb out.
        m_dir.write ("outside.txt", "o");
        LumvRepo *r = repo (m_id);
        ASSERT_EQ (lumv_repo_manager_set_worktree (m_session->repo_mgr, r, m_wt.c_str ()), 0);
        lumv_repo_unref (r);
    }

    bool writable (const std::string &path)
    {
        struct stat st;
        // Only the owner's write bit is checked.
        return stat (path.c_str (), &st) == 0 && (st.st_mode & S_IWUSR);
    }

    int lock_status (const char *path)
    {
        // Paths are relative to the library root, as in the lock messages.
        return lumv_filelock_manager_get_lock_status (m_session->filelock_mgr, m_id.c_str (), path);
    }

    void push_lock (const char *path, const char *event, const char *user)
    {
        json_t *msg = json_pack ("{s:s, s:{s:s, s:s, s:s}}", "type", "file-lock-changed", "content",
                                 "repo_id", m_id.c_str (), "path", path, "change_event", event);
        // lock_user is optional so that a case can leave it out.
        if (user)
            json_object_set_new (json_object_get (msg, "content"), "lock_user", json_string (user));
        ASSERT_EQ (push (msg), 1);
        json_decref (msg);
    }

    void push_perm (const char *path, const char *type, const char *event, const char *perm)
    {
        json_t *msg = json_pack ("{s:s, s:{s:s, s:s, s:s, s:s, s:s}}", "type",
                                 "folder-perm-changed", "content", "repo_id", m_id.c_str (), "path",
                                 path, "type", type, "change_event", event, "perm", perm);
        ASSERT_EQ (push (msg), 1);
        json_decref (msg);
    }

    std::string m_wt;
};

TEST_F (NotifLockPermTest, FileLockChanges)
{
    /* The server's own push when another user locks a file. */
    json_t *files = json_pack ("{s:{s:s}}", "files", "a.txt", "other@example.com");
    // Maps each path to the user who locks it; the server then pushes the lock itself.
    json_decref (m_server.control ("PUT", "/_test/repos/" + m_id + "/locked-files", files));
    json_decref (files);
    ASSERT_TRUE (run_until ([&] { return lock_status ("a.txt") == FILE_LOCKED_BY_OTHERS; }));
    // The file's mode may change after the lock status, so it has its own wait.
    EXPECT_TRUE (run_until ([&] { return !writable (m_wt + "/a.txt"); }));

    push_lock ("a.txt", "unlocked", nullptr);
    // The marker makes sure the unlock was handled before the checks.
    ASSERT_TRUE (push_marker (m_id, kHeadC));
    EXPECT_EQ (lock_status ("a.txt"), FILE_NOT_LOCKED);
    EXPECT_TRUE (writable (m_wt + "/a.txt"));

    /* A lock of this user's own e-mail leaves the file writable. */
    push_lock ("a.txt", "locked", "owner@example.com");
    ASSERT_TRUE (run_until ([&] { return lock_status ("a.txt") == FILE_LOCKED_BY_ME_MANUAL; }));
    EXPECT_TRUE (writable (m_wt + "/a.txt"));
    /* An existing lock is kept as it is. */
    push_lock ("a.txt", "locked", "other@example.com");
    ASSERT_TRUE (push_marker (m_id, kHeadA));
    EXPECT_EQ (lock_status ("a.txt"), FILE_LOCKED_BY_ME_MANUAL);

    /* Paths that leave the worktree, and malformed messages. */
    m_log.clear ();
    // A relative path climbing out of the worktree, an absolute path, a missing lock_user and an
    // unknown event follow.
    push_lock ("../outside.txt", "locked", "other@example.com");
    push_lock ("/etc/passwd", "locked", "other@example.com");
    push_lock ("b.txt", "locked", nullptr);
    push_lock ("b.txt", "stolen", "other@example.com");
    ASSERT_TRUE (push_marker (m_id, kHeadB));
    // The file beside the worktree must keep its write bit.
    EXPECT_TRUE (writable (m_dir.join ("outside.txt")));
    EXPECT_EQ (lock_status ("../outside.txt"), FILE_NOT_LOCKED);
    EXPECT_EQ (lock_status ("/etc/passwd"), FILE_NOT_LOCKED);
    EXPECT_EQ (lock_status ("b.txt"), FILE_NOT_LOCKED);
    EXPECT_TRUE (m_log.contains ("Invalid file lock notification: no lock_user."));

    /* Not a professional edition: lock messages are ignored. */
    lumv_repo_manager_set_server_property (m_session->repo_mgr, url ().c_str (), "is_pro", "false");
    push_lock ("a.txt", "unlocked", nullptr);
    ASSERT_TRUE (push_marker (m_id, kHeadC));
    EXPECT_EQ (lock_status ("a.txt"), FILE_LOCKED_BY_ME_MANUAL);
}

TEST_F (NotifLockPermTest, FolderPermissionChanges)
{
    LumvRepoManager *mgr = m_session->repo_mgr;
    const char *id = m_id.c_str ();

    /* The server's own push when a permission is added. */
    json_t *perms =
        json_pack ("{s:[{s:s, s:s}]}", "user_perms", "path", "/docs", "permission", "r");
    json_decref (m_server.control ("PUT", "/_test/repos/" + m_id + "/folder-perms", perms));
    json_decref (perms);
    ASSERT_TRUE (
        run_until ([&] { return !lumv_repo_manager_is_path_writable (mgr, id, "docs/x"); }));
    EXPECT_TRUE (lumv_repo_manager_is_path_writable (mgr, id, "other/x"));

    // A group rw permission below /docs and the user's /docs permission changed to rw: docs/x
    // becomes writable again.
    push_perm ("/docs/sub", "group", "add", "rw");
    push_perm ("/docs", "user", "modify", "rw");
    ASSERT_TRUE (push_marker (m_id, kHeadA));
    EXPECT_TRUE (lumv_repo_manager_is_path_writable (mgr, id, "docs/x"));

    // With the user entry gone and a read-only group permission on /, other/x is read-only while
    // docs/sub/x stays writable through the group rw on /docs/sub.
    push_perm ("/docs", "user", "del", "rw");
    push_perm ("/", "group", "add", "r");
    ASSERT_TRUE (push_marker (m_id, kHeadB));
    EXPECT_FALSE (lumv_repo_manager_is_path_writable (mgr, id, "other/x"));
    EXPECT_TRUE (lumv_repo_manager_is_path_writable (mgr, id, "docs/sub/x"));

    /* Other kinds are ignored without a word; paths that Windows cannot
     * store or that climb out are refused. */
    m_log.clear ();
    // An unknown kind, a path with .. and one with a character Windows forbids.
    push_perm ("/", "team", "del", "r");
    push_perm ("/../up", "user", "add", "r");
    push_perm ("/a<b", "user", "add", "r");
    ASSERT_TRUE (push_marker (m_id, kHeadC));
    EXPECT_FALSE (m_log.contains ("Invalid folder perm notification"));
    // The user list is empty: /docs was deleted and both refused adds stored nothing.
    GList *user = load_folder_perms_for_repo (mgr, id, FOLDER_PERM_TYPE_USER);
    EXPECT_EQ (user, nullptr);
    folder_perm_list_free (user);
    // The group permission on / still stands after the refused messages.
    EXPECT_FALSE (lumv_repo_manager_is_path_writable (mgr, id, "other/x"));
}

TEST_F (NotifLockPermTest, JwtExpiredOfOtherLibrariesIsIgnored)
{
    std::string other = add_library ();
    LumvRepo *r = repo (other);
    // A nonzero value, so that a reset by the jwt-expired message would show.
    r->last_jwt_request = 5;
    lumv_repo_unref (r);

    json_t *msg =
        json_pack ("{s:s, s:{s:s}}", "type", "jwt-expired", "content", "repo_id", other.c_str ());
    ASSERT_EQ (push (msg), 1);
    json_decref (msg);
    ASSERT_TRUE (push_marker (m_id, kHeadA));
    r = repo (other);
    EXPECT_EQ (r->last_jwt_request, 5);
    lumv_repo_unref (r);
    // The expiry of another library must leave this library's subscription alone.
    EXPECT_TRUE (is_subscribed (m_id));
}

} // namespace
