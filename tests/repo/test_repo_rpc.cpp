// The RPC functions of libraries, accounts and server properties, called
// as the RPC threads call them.
#include "repo_fixture.h"

#include "branch-mgr.h"
#include "lumivar-config.h"
#include "lumivar-repo.h"
#include "rpc-functions.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using tvtest::RepoTest;

namespace {

// These library ids have the UUID shape of five hex groups. kRpcUnknown is never added in these
// tests, so any lookup with it finds nothing.
const char kRpcLib[] = "aaaaaaaa-1111-4111-8111-111111111111";
const char kRpcLib2[] = "bbbbbbbb-2222-4222-8222-222222222222";
// Only RepoListSkipsWhatItCannotDescribe uses kCloning, and it adds that library as a bare record
// with no head.
const char kCloning[] = "cccccccc-3333-4333-8333-333333333333";
const char kRpcUnknown[] = "ffffffff-9999-4999-8999-999999999999";

// Maps a possibly null C string to a std::string, with null becoming "<null>". This lets EXPECT_EQ
// compare RPC results without dereferencing null, and a failure message then shows the null.
std::string text (const char *s)
{
    return s ? s : "<null>";
}

// Calls the list RPC with the given start and limit and expects no error. It copies out each
// object's id and releases the list. Sorting the ids makes comparisons independent of the order
// the RPC returns.
std::vector<std::string> listed_ids (int start, int limit)
{
    std::vector<std::string> ids;
    GError *error = nullptr;
    GList *list = lumivar_get_repo_list (start, limit, &error);
    EXPECT_EQ (error, nullptr);
    for (GList *ptr = list; ptr; ptr = ptr->next)
        ids.push_back (lumivar_repo_get_id (LUMIVAR_REPO (ptr->data)));
    // g_list_free_full with g_object_unref drops the reference each element holds, along with the
    // list cells.
    g_list_free_full (list, g_object_unref);
    std::sort (ids.begin (), ids.end ());
    return ids;
}

} // namespace

// Each case runs one RPC with a null, malformed or unknown argument and expects the result to
// signal failure. A case with code 0 expects no GError at all, which is how get_repo reports an
// unknown id and get_repo_property reports a missing key. Any other code expects a GError in the
// "lumivar" domain with that code and exactly that message.
TEST_F (RepoTest, ArgumentChecks)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kRpcLib, "Docs");

    struct Case {
        const char *what;
        std::function<bool (GError **)> call; /* true when the result says failure */
        int code;
        std::string message;
    };
    // The unknown-library message contains the id, so it is built here to match the RPC's text
    // byte for byte.
    const std::string unknown = std::string ("Can't find Repo ") + kRpcUnknown;
    const Case cases[] = {
        {"get_repo null", [] (GError **e) { return !lumivar_get_repo (nullptr, e); }, 503,
         "Argument should not be null"},
        {"get_repo not a uuid",
         [] (GError **e) { return !lumivar_get_repo ("aaaaaaaa-1111-4111-8111-11111111111g", e); },
         503, "Invalid repo id"},
        {"get_repo unknown", [] (GError **e) { return !lumivar_get_repo (kRpcUnknown, e); }, 0, ""},
        {"set_repo_token null",
         [] (GError **e) { return lumivar_set_repo_token (kRpcLib, nullptr, e) < 0; }, 503,
         "Arguments should not be empty"},
        {"set_repo_token unknown",
         [] (GError **e) { return lumivar_set_repo_token (kRpcUnknown, "t", e) < 0; }, 501,
         unknown},
        {"set_repo_property null",
         [] (GError **e) { return lumivar_set_repo_property (kRpcLib, "k", nullptr, e) < 0; }, 503,
         "Arguments should not be empty"},
        {"set_repo_property unknown",
         [] (GError **e) { return lumivar_set_repo_property (kRpcUnknown, "k", "v", e) < 0; }, 501,
         unknown},
        {"get_repo_property null",
         [] (GError **e) { return !lumivar_get_repo_property (nullptr, "k", e); }, 503,
         "Arguments should not be empty"},
        {"get_repo_property unknown",
         [] (GError **e) { return !lumivar_get_repo_property (kRpcUnknown, "k", e); }, 501,
         unknown},
        {"get_repo_property not stored",
         [] (GError **e) { return !lumivar_get_repo_property (kRpcLib, "none", e); }, 0, ""},
        {"update_repos_server_host null",
         [] (GError **e) { return lumivar_update_repos_server_host ("https://a", nullptr, e) < 0; },
         503, "Argument should not be null"},
        {"get_server_property null",
         [] (GError **e) { return !lumivar_get_server_property (nullptr, "k", e); }, 503,
         "Argument should not be null"},
        {"set_server_property null",
         [] (GError **e) { return lumivar_set_server_property ("https://a", "k", nullptr, e) < 0; },
         503, "Argument should not be null"},
        {"unsync null",
         [] (GError **e) { return lumivar_unsync_repos_by_account (nullptr, "e", e) < 0; }, 503,
         "Argument should not be null"},
        {"remove tokens null",
         [] (GError **e) {
             return lumivar_remove_repo_tokens_by_account ("https://a", nullptr, e) < 0;
         },
         503, "Argument should not be null"},
    };
    for (const Case &c : cases) {
        // Tags any failure with the case name, since all cases share the same assertions.
        SCOPED_TRACE (c.what);
        GError *error = nullptr;
        EXPECT_TRUE (c.call (&error));
        if (c.code == 0) {
            EXPECT_EQ (error, nullptr);
        } else {
            // An ASSERT ends the test here, before error->domain is read through a null pointer.
            ASSERT_NE (error, nullptr);
            EXPECT_EQ (error->domain, g_quark_from_string ("lumivar"));
            EXPECT_EQ (error->code, c.code);
            EXPECT_EQ (error->message, c.message);
        }
        // Frees and resets error so the next case starts from null, which GError-setting calls
        // require.
        g_clear_error (&error);
    }
}

TEST_F (RepoTest, PropertiesTokensAndServerPropertiesOverRpc)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kRpcLib, "Docs");
    GError *error = nullptr;

    // The URL is written with a trailing slash and read back without it, so the slash is stripped
    // on store.
    EXPECT_EQ (lumivar_set_repo_property (kRpcLib, "server-url", "https://s.example/", &error), 0);
    char *value = lumivar_get_repo_property (kRpcLib, "server-url", &error);
    EXPECT_EQ (text (value), "https://s.example");
    g_free (value);

    // A token set through set_repo_token reads back as the library's "token" property.
    EXPECT_EQ (lumivar_set_repo_token (kRpcLib, "tok", &error), 0);
    value = lumivar_get_repo_property (kRpcLib, "token", &error);
    EXPECT_EQ (text (value), "tok");
    g_free (value);

    EXPECT_EQ (lumivar_set_server_property ("https://s.example/", "is_pro", "true", &error), 0);
    value = lumivar_get_server_property ("https://s.example", "is_pro", &error);
    EXPECT_EQ (text (value), "true");
    g_free (value);
    // Libraries on the old host move to the new one, and the new host is also stored without its
    // trailing slash.
    EXPECT_EQ (lumivar_update_repos_server_host ("https://s.example", "https://t.example/", &error),
               0);
    value = lumivar_get_repo_property (kRpcLib, "server-url", &error);
    EXPECT_EQ (text (value), "https://t.example");
    g_free (value);
    // Checked once at the end because every call above is expected to leave error null.
    EXPECT_EQ (error, nullptr);
}

// A library being cloned (no head yet) or with an invalid worktree is left
// out of the list; the other libraries are still listed.
TEST_F (RepoTest, RepoListSkipsWhatItCannotDescribe)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kRpcLib, "Docs");
    add_library (kRpcLib2, "Broken");
    // A third argument of nullptr gives a record with no head, standing for a library still being
    // cloned. The test's own reference is dropped after adding.
    LumvRepo *cloning = lumv_repo_new (kCloning, "New", nullptr);
    ASSERT_EQ (lumv_repo_manager_add_repo (m_s->repo_mgr, cloning), 0);
    lumv_repo_unref (cloning);
    {
        // The flag is set directly on the manager's object, so the RPC layer sees it on its next
        // read.
        LumvRepo *broken = lumv_repo_manager_get_repo (m_s->repo_mgr, kRpcLib2);
        broken->worktree_invalid = TRUE;
        lumv_repo_unref (broken);
    }

    // The result holds only kRpcLib, even with start 5 and limit 1: the headless and the
    // invalid-worktree libraries are both left out.
    EXPECT_EQ (listed_ids (5, 1), (std::vector<std::string>{kRpcLib}));
    GError *error = nullptr;
    // Fetching the headless library returns null without an error, the same as for an unknown id.
    EXPECT_EQ (lumivar_get_repo (kCloning, &error), nullptr);
    EXPECT_EQ (error, nullptr);

    // Once invalid worktrees are allowed, kRpcLib2 is listed again. The headless library stays
    // out.
    lumivar_session_config_set_string (m_s, KEY_ALLOW_INVALID_WORKTREE, "true");
    EXPECT_EQ (listed_ids (0, 0), (std::vector<std::string>{kRpcLib, kRpcLib2}));
}

TEST_F (RepoTest, RepoObjectIsFilledFromTheRecord)
{
    ASSERT_NE (open_session (), nullptr);
    std::string wt = add_library (kRpcLib, "Docs");
    GError *error = nullptr;
    GObject *obj = lumivar_get_repo (kRpcLib, &error);
    ASSERT_NE (obj, nullptr);
    LumivarRepo *r = LUMIVAR_REPO (obj);
    LumvBranch *local = lumv_branch_manager_get_branch (m_s->branch_mgr, kRpcLib, "local");
    EXPECT_STREQ (lumivar_repo_get_id (r), kRpcLib);
    // id and repo-id carry the same value, as do name and repo-name.
    EXPECT_STREQ (lumivar_repo_get_repo_id (r), kRpcLib);
    EXPECT_STREQ (lumivar_repo_get_name (r), "Docs");
    EXPECT_STREQ (lumivar_repo_get_repo_name (r), "Docs");
    // The head commit comes from the library's "local" branch.
    EXPECT_STREQ (lumivar_repo_get_head_cmmt_id (r), local->commit_id);
    EXPECT_STREQ (lumivar_repo_get_root (r), "0000000000000000000000000000000000000000");
    EXPECT_STREQ (lumivar_repo_get_worktree (r), wt.c_str ());
    EXPECT_EQ (lumivar_repo_get_version (r), 1);
    EXPECT_GT (lumivar_repo_get_last_modify (r), 0);
    // last-modify and last-modified are filled from one positive value.
    EXPECT_EQ (lumivar_repo_get_last_modify (r), lumivar_repo_get_last_modified (r));
    EXPECT_TRUE (lumivar_repo_get_auto_sync (r));
    EXPECT_FALSE (lumivar_repo_get_worktree_invalid (r));
    EXPECT_FALSE (lumivar_repo_get_encrypted (r));
    // The branch from the branch manager is a reference that must be released with
    // lumv_branch_unref.
    lumv_branch_unref (local);
    g_object_unref (obj);
}

TEST_F (RepoTest, AccountsMatchServerUrlWithoutTrailingSlash)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kRpcLib, "Docs");
    add_library (kRpcLib2, "Music");
    m_s->started = TRUE;
    for (const char *id : {kRpcLib, kRpcLib2}) {
        // Both libraries get the same server and token. Errors are ignored here by passing a null
        // GError pointer.
        lumivar_set_repo_property (id, "server-url", "https://s.example", nullptr);
        lumivar_set_repo_token (id, "tok", nullptr);
    }
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, kRpcLib);
    // Only kRpcLib gets the email, so it alone belongs to the account passed below.
    lumv_repo_manager_set_email (m_s->repo_mgr, repo, "me@example.com");
    lumv_repo_unref (repo);

    GError *error = nullptr;
    // The account URL carries a trailing slash while the stored server URL has none, and the
    // libraries still match.
    EXPECT_EQ (
        lumivar_remove_repo_tokens_by_account ("https://s.example/", "me@example.com", &error), 0);
    // kRpcLib's token is gone. kRpcLib2, which has no email, keeps its token.
    EXPECT_EQ (lumivar_get_repo_property (kRpcLib, "token", &error), nullptr);
    char *kept = lumivar_get_repo_property (kRpcLib2, "token", &error);
    EXPECT_EQ (text (kept), "tok");
    g_free (kept);

    // Unsyncing removes kRpcLib from the manager and leaves kRpcLib2.
    EXPECT_EQ (lumivar_unsync_repos_by_account ("https://s.example/", "me@example.com", &error), 0);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRpcLib));
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRpcLib2));
    EXPECT_EQ (error, nullptr);
}

// Eight RPC clients read libraries while the libraries are destroyed one
// after the other: every object read is whole (its id, name and worktree
// belong together), and nothing reads freed memory (the sanitizer build
// checks that).
TEST_F (RepoTest, ConcurrentReadersWhileDestroying)
{
    ASSERT_NE (open_session (), nullptr);
    const int kLibraries = 12;
    std::vector<std::string> ids;
    for (int i = 0; i < kLibraries; i++) {
        // 37 bytes holds a 36-character id plus its terminating NUL.
        char id[37];
        // %012d zero-pads the index into the last group. For example, i = 7 gives
        // "eeeeeeee-0000-4000-8000-000000000007", and check later parses the 7 back from offset
        // 24.
        g_snprintf (id, sizeof (id), "eeeeeeee-0000-4000-8000-%012d", i);
        ids.push_back (id);
        add_library (id, ("lib" + std::to_string (i)).c_str ());
    }
    m_s->started = TRUE;

    std::atomic<bool> done{false};
    // These counters are atomic because eight reader threads update them while the main thread
    // reads them.
    std::atomic<int> torn{0}, reads{0};
    // Derives the expected name from the id's last group (for example "000000000007" gives
    // "lib7"). The object counts as torn if the name, repo-name or worktree disagree with that
    // name, or if the head id is not 40 characters.
    auto check = [&] (LumivarRepo *r) {
        std::string id = lumivar_repo_get_id (r);
        int index = std::stoi (id.substr (24));
        std::string name = "lib" + std::to_string (index);
        if (text (lumivar_repo_get_name (r)) != name ||
            text (lumivar_repo_get_repo_name (r)) != name ||
            text (lumivar_repo_get_worktree (r)) != worktree_dir () + "/" + name ||
            strlen (lumivar_repo_get_head_cmmt_id (r)) != 40)
            torn++;
        reads++;
    };
    std::vector<std::thread> readers;
    // Each reader loops until done is set, mixing list reads, single lookups and property reads
    // and writes.
    for (int t = 0; t < 8; t++)
        readers.emplace_back ([&, t] {
            while (!done) {
                GError *error = nullptr;
                // A limit of -1 asks for every library.
                GList *list = lumivar_get_repo_list (0, -1, &error);
                for (GList *ptr = list; ptr; ptr = ptr->next)
                    check (LUMIVAR_REPO (ptr->data));
                g_list_free_full (list, g_object_unref);
                // The single lookup rotates by reads + t, so threads hit different ids that keep
                // changing, including ones already destroyed.
                const std::string &id = ids[(reads + t) % kLibraries];
                // Once a library is destroyed the lookup can return null; only objects actually
                // returned are checked.
                if (GObject *obj = lumivar_get_repo (id.c_str (), &error)) {
                    check (LUMIVAR_REPO (obj));
                    g_object_unref (obj);
                }
                // Results and errors of the property calls are ignored. Clearing error each round
                // keeps the next round's calls starting from null.
                g_free (lumivar_get_repo_property (id.c_str (), "worktree", &error));
                lumivar_set_repo_property (id.c_str (), "username",
                                           ("u" + std::to_string (t)).c_str (), &error);
                g_clear_error (&error);
            }
        });

    // Libraries are destroyed 2 ms apart so that readers overlap every destruction.
    for (const std::string &id : ids) {
        g_usleep (2000);
        GError *error = nullptr;
        EXPECT_EQ (lumivar_destroy_repo (id.c_str (), &error), 0);
        EXPECT_EQ (error, nullptr);
    }
    // Readers keep running briefly after the last destruction, then done stops their loops before
    // the join.
    g_usleep (5000);
    done = true;
    for (auto &t : readers)
        t.join ();

    EXPECT_EQ (torn, 0);
    EXPECT_GT (reads, 0);
    // After all destructions the list is empty and the Repo table holds no row for the first id.
    EXPECT_TRUE (listed_ids (0, -1).empty ());
    EXPECT_EQ (count_rows ("Repo", ids[0].c_str ()), 0);
}
