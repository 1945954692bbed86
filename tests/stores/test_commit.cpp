// Commits: ids and JSON texts against independently computed vectors,
// loading of stored texts, and the history walk.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "commit-mgr.h"
#include "fs-layer.h"
#include "commit_vectors.h"
#include "temp_dir.h"

namespace {

// Fixed repo, root and creator ids for the CommitStore helpers and cases. kRoot and kCreator are
// each 40 characters long, so the 39-character cases below are one character short.
const char *kCommitRepo = "7c1e4a52-93d0-4b6f-a8e2-5d0c9b3f1a74";
const char *kRoot = "3f786850e387550fdab836ed7e6dc881de23001b";
const char *kCreator = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

// The commit id is fixed when lumv_commit_new runs, from its arguments alone. The assignments
// after it are plain field writes and leave c->commit_id as it is, which is why
// IdAndJsonMatchTheReference can compare ids before serialising.
LumvCommit *commit_from_vector (const CommitVector &v)
{
    LumvCommit *c =
        lumv_commit_new (NULL, v.repo_id, v.root_id, v.creator_name, v.creator_id, v.desc, v.ctime);
    // g_strdup of NULL gives NULL, so fields the vector leaves unset stay NULL in the commit.
    c->parent_id = g_strdup (v.parent_id);
    c->second_parent_id = g_strdup (v.second_parent_id);
    c->repo_name = g_strdup (v.repo_name);
    c->repo_desc = g_strdup (v.repo_desc);
    c->repo_category = g_strdup (v.repo_category);
    c->device_name = g_strdup (v.device_name);
    c->client_version = g_strdup (v.client_version);
    c->encrypted = v.encrypted;
    c->enc_version = v.enc_version;
    c->magic = g_strdup (v.magic);
    c->random_key = g_strdup (v.random_key);
    c->salt = g_strdup (v.salt);
    c->pwd_hash = g_strdup (v.pwd_hash);
    c->pwd_hash_algo = g_strdup (v.pwd_hash_algo);
    c->pwd_hash_params = g_strdup (v.pwd_hash_params);
    c->no_local_history = v.no_local_history;
    c->version = v.version;
    c->conflict = v.conflict;
    c->new_merge = v.new_merge;
    c->repaired = v.repaired;
    return c;
}

// Uses the returned length rather than a terminating NUL. A NULL result becomes "(null)", so a
// failed serialisation shows up as an unequal string instead of a crash.
std::string to_data (LumvCommit *c)
{
    gsize len = 0;
    char *data = lumv_commit_to_data (c, &len);
    std::string s = data ? std::string (data, len) : std::string ("(null)");
    g_free (data);
    return s;
}

// Linear search by name; an unknown name throws, which gtest reports as a failure of the calling
// test.
const CommitVector &vector_named (const char *name)
{
    for (const CommitVector &v : kCommitVectors)
        if (std::string (v.name) == name)
            return v;
    throw std::runtime_error (name);
}

// For each reference vector, the computed id and the serialised JSON must both match. Loading that
// JSON and serialising it again must then give the same text back.
TEST (CommitVectors, IdAndJsonMatchTheReference)
{
    for (const CommitVector &v : kCommitVectors) {
        SCOPED_TRACE (v.name);
        LumvCommit *c = commit_from_vector (v);
        EXPECT_STREQ (c->commit_id, v.commit_id);
        std::string json = to_data (c);
        EXPECT_EQ (json, v.json);

        // What was written loads back to the same text.
        std::vector<char> buf (json.begin (), json.end ());
        // The id is passed separately because the loaded commit takes its id from the caller, not
        // from the text.
        LumvCommit *loaded = lumv_commit_from_data (v.commit_id, buf.data (), buf.size ());
        ASSERT_NE (loaded, nullptr);
        EXPECT_EQ (to_data (loaded), v.json);
        lumv_commit_unref (loaded);
        lumv_commit_unref (c);
    }
}

// A one-byte change in the description changes the id, while a different library name leaves it
// the same, so the name is not hashed.
TEST (CommitVectors, OnlyTheChosenFieldsEnterTheId)
{
    const CommitVector &plain = vector_named ("plain");
    EXPECT_STRNE (plain.commit_id, vector_named ("plain, one description byte changed").commit_id);
    EXPECT_STREQ (plain.commit_id, vector_named ("plain, other library name").commit_id);
}

TEST (Commit, MissingCreatorNameHashesNothingForIt)
{
    // An empty name still adds its NUL; no name adds nothing.
    LumvCommit *none = lumv_commit_new (NULL, kCommitRepo, kRoot, NULL, kCreator, "d", 1700000000);
    LumvCommit *empty = lumv_commit_new (NULL, kCommitRepo, kRoot, "", kCreator, "d", 1700000000);
    EXPECT_STRNE (none->commit_id, empty->commit_id);
    lumv_commit_unref (none);
    lumv_commit_unref (empty);
}

// Eight threads each run 20000 ref/unref pairs on one commit; the count must end at exactly the
// single reference taken by lumv_commit_new.
TEST (Commit, ReferenceCountIsSafeAcrossThreads)
{
    LumvCommit *c = lumv_commit_new (NULL, kCommitRepo, kRoot, NULL, kCreator, "d", 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back ([c] {
            for (int i = 0; i < 20000; i++) {
                lumv_commit_ref (c);
                lumv_commit_unref (c);
            }
        });
    for (auto &t : threads)
        t.join ();
    EXPECT_EQ (g_atomic_int_get (&c->ref), 1);
    lumv_commit_unref (c);
}

// The manager reads and writes through an object store named "commits" in the temporary directory.
// As the path check below shows, an object lands at storage/commits/<repo>/<first two id
// characters>/<rest of the id>.
class CommitStore : public ::testing::Test {
protected:
    void SetUp () override
    {
        mgr = lumv_commit_manager_new_with_store (
            lumv_obj_store_new (lumv_fs_real (), dir.path ().c_str (), "commits"));
        ASSERT_NE (mgr, nullptr);
    }
    void TearDown () override { lumv_commit_manager_free (mgr); }

    // Writes raw text straight into the store under id for version 1, without serialising, so
    // tests can plant malformed or hand-made commit texts.
    void put_text (const char *id, const std::string &text)
    {
        ASSERT_EQ (lumv_obj_store_write_obj (mgr->obj_store, kCommitRepo, 1, id, text.data (),
                                             (int)text.size (), FALSE),
                   0);
    }

    // Stores a commit and returns its id.
    std::string add (const char *desc, gint64 ctime, const char *parent = NULL,
                     const char *second = NULL)
    {
        // Parents are assigned after lumv_commit_new, so these ids depend only on desc and ctime;
        // each test uses distinct descriptions to keep its ids apart.
        LumvCommit *c = lumv_commit_new (NULL, kCommitRepo, kRoot, NULL, kCreator, desc, ctime);
        c->parent_id = g_strdup (parent);
        c->second_parent_id = g_strdup (second);
        // Version 1 puts the commit in the layout that the walks read when they pass version 1.
        c->version = 1;
        EXPECT_EQ (lumv_commit_manager_add_commit (mgr, c), 0);
        std::string id = c->commit_id;
        lumv_commit_unref (c);
        return id;
    }

    tvtest::TempDir dir;
    LumvCommitManager *mgr = nullptr;
};

// A well-formed 40-character lowercase id. It serves as the slot for the hand-written texts and,
// in the walk tests, as an id that was never stored.
const char *kId = "0123456789abcdef0123456789abcdef01234567";

// A stored text with the members that every case needs, plus `extra`.
std::string text_with (const std::string &extra, bool with_ids = true)
{
    // text_with("") gives only the three id members; a non-empty extra is joined to them with ",
    // ".
    std::string base = "{";
    if (with_ids)
        base += std::string ("\"root_id\": \"") + kRoot + "\", \"repo_id\": \"" + kCommitRepo +
                "\", \"creator\": \"" + kCreator + "\"";
    if (!extra.empty ())
        base += (with_ids ? ", " : "") + extra;
    return base + "}";
}

TEST_F (CommitStore, StoredCommitLoadsWithItsFields)
{
    const CommitVector &v = vector_named ("encrypted v2 with magic");
    LumvCommit *c = commit_from_vector (v);
    ASSERT_EQ (lumv_commit_manager_add_commit (mgr, c), 0);
    EXPECT_TRUE (lumv_commit_manager_commit_exists (mgr, v.repo_id, 1, v.commit_id));
    // The stored file holds exactly the reference JSON, at the two-character directory split of
    // the commit id.
    EXPECT_EQ (dir.read (std::string ("storage/commits/") + v.repo_id + "/" +
                         std::string (v.commit_id, 2) + "/" + (v.commit_id + 2)),
               v.json);

    LumvCommit *loaded = lumv_commit_manager_get_commit_compatible (mgr, v.repo_id, v.commit_id);
    ASSERT_NE (loaded, nullptr);
    // A commit loaded through the manager points back to that manager.
    EXPECT_EQ (loaded->manager, mgr);
    EXPECT_TRUE (loaded->encrypted);
    EXPECT_EQ (loaded->enc_version, 2);
    EXPECT_STREQ (loaded->magic, v.magic);
    EXPECT_STREQ (loaded->random_key, v.random_key);
    EXPECT_EQ (loaded->ctime, v.ctime);
    lumv_commit_unref (loaded);
    lumv_commit_unref (c);
}

TEST_F (CommitStore, LoadEdgeCases)
{
    // k95 and k96 sit on either side of the key length accepted for version 2; m64 and s64 are
    // 64-character magic or hash and salt values.
    const std::string k95 (95, 'a'), k96 (96, 'a'), m64 (64, 'b'), s64 (64, 'c');
    // Seen together, the cases show the load rules. Ids must be 40 lowercase characters, and a
    // repo id like "../x" is refused. A version 1 magic must have 32 characters and must not sit
    // beside a password hash. Version 2 needs a 96-character key. Version 3 also needs a salt,
    // version 4 loads with hash, key and salt, and version 5 is refused. Texts that are not JSON
    // objects are refused.
    struct Case {
        const char *name;
        std::string text;
        bool loads;
    } cases[] = {
        {"only the ids", text_with (""), true},
        {"repo_id missing",
         "{\"root_id\": \"" + std::string (kRoot) + "\", \"creator\": \"" + kCreator + "\"}",
         false},
        {"repo_id not a UUID",
         "{\"root_id\": \"" + std::string (kRoot) + "\", \"repo_id\": \"../x\", \"creator\": \"" +
             kCreator + "\"}",
         false},
        {"root_id of 39 digits",
         "{\"root_id\": \"" + std::string (kRoot, 39) + "\", \"repo_id\": \"" + kCommitRepo +
             "\", \"creator\": \"" + kCreator + "\"}",
         false},
        {"creator of 39 characters",
         "{\"root_id\": \"" + std::string (kRoot) + "\", \"repo_id\": \"" + kCommitRepo +
             "\", \"creator\": \"" + std::string (kCreator, 39) + "\"}",
         false},
        {"parent that is not an id",
         text_with ("\"parent_id\": \"../../../../etc/passwd/0123456789\""), false},
        {"second parent upper case",
         text_with ("\"second_parent_id\": \"" + std::string (40, 'A') + "\""), false},
        {"parents null", text_with ("\"parent_id\": null, \"second_parent_id\": null"), true},
        {"encrypted as JSON true", text_with ("\"encrypted\": true, \"enc_version\": 2"), true},
        {"v1 magic of 32",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 1, \"magic\": \"" +
                    std::string (32, 'd') + "\""),
         true},
        {"v1 magic of 64",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 1, \"magic\": \"" + m64 + "\""),
         false},
        {"v1 magic of 32 beside a password hash of 64",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 1, \"magic\": \"" +
                    std::string (32, 'd') + "\", \"pwd_hash\": \"" + m64 + "\""),
         false},
        {"v2 key of 95",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 2, \"magic\": \"" + m64 +
                    "\", \"key\": \"" + k95 + "\""),
         false},
        {"v2 key of 96",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 2, \"magic\": \"" + m64 +
                    "\", \"key\": \"" + k96 + "\""),
         true},
        {"v3 without salt",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 3, \"magic\": \"" + m64 +
                    "\", \"key\": \"" + k96 + "\""),
         false},
        {"v4 with password hash",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 4, \"pwd_hash\": \"" + m64 +
                    "\", \"key\": \"" + k96 + "\", \"salt\": \"" + s64 + "\""),
         true},
        {"v5",
         text_with ("\"encrypted\": \"true\", \"enc_version\": 5, \"magic\": \"" + m64 + "\""),
         false},
        {"not an object", "[1, 2]", false},
        {"not JSON", "commit", false},
    };
    // Each case overwrites the same kId slot before loading it, so an earlier case cannot affect a
    // later one.
    for (const Case &tc : cases) {
        SCOPED_TRACE (tc.name);
        put_text (kId, tc.text);
        LumvCommit *c = lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, kId);
        // A non-null commit must come back exactly when the case says it loads.
        EXPECT_EQ (c != nullptr, tc.loads);
        lumv_commit_unref (c);
    }
}

TEST_F (CommitStore, MissingMembersReadAsDefaults)
{
    put_text (kId, text_with ("\"creator_name\": \"Alice@Example.COM\""));
    // The time is taken before loading, so a ctime filled in at load time is at least this value.
    gint64 before = time (NULL);
    LumvCommit *c = lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, kId);
    ASSERT_NE (c, nullptr);
    EXPECT_STREQ (c->commit_id, kId); // the requested id, not a member
    EXPECT_STREQ (c->desc, "");
    EXPECT_STREQ (c->repo_name, "");
    EXPECT_STREQ (c->repo_desc, "");
    EXPECT_EQ (c->repo_category, nullptr);
    EXPECT_EQ (c->parent_id, nullptr);
    // The creator name is stored in lower case.
    EXPECT_STREQ (c->creator_name, "alice@example.com");
    EXPECT_GE (c->ctime, before); // a missing ctime is the time of loading
    EXPECT_FALSE (c->encrypted);
    EXPECT_EQ (c->version, 0);
    lumv_commit_unref (c);

    // "encrypted" as JSON true is not the string "true": a plain commit.
    put_text (kId, text_with ("\"encrypted\": true, \"enc_version\": 2"));
    c = lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, kId);
    ASSERT_NE (c, nullptr);
    EXPECT_FALSE (c->encrypted);
    // A commit that is not encrypted reports enc_version 0, even though the text gave 2.
    EXPECT_EQ (c->enc_version, 0);
    lumv_commit_unref (c);

    // A password hash replaces the magic.
    put_text (kId,
              text_with ("\"encrypted\": \"true\", \"enc_version\": 2, \"magic\": \"" +
                         std::string (64, 'e') + "\", \"pwd_hash\": \"" + std::string (64, 'f') +
                         "\", \"pwd_hash_algo\": \"argon2id\", \"key\": \"" +
                         std::string (96, 'a') + "\""));
    // The magic is dropped while the hash and its algorithm name are kept.
    c = lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, kId);
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->magic, nullptr);
    EXPECT_STREQ (c->pwd_hash, std::string (64, 'f').c_str ());
    EXPECT_STREQ (c->pwd_hash_algo, "argon2id");
    lumv_commit_unref (c);
}

TEST_F (CommitStore, InvalidUtf8IsRepaired)
{
    // The lone byte \xe9 and the byte \xff are not valid UTF-8; the two-byte sequence at the end
    // is.
    put_text (kId, text_with ("\"description\": \"caf\xe9 \xff ok \xc3\xa9\""));
    LumvCommit *c = lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, kId);
    ASSERT_NE (c, nullptr);
    // Each invalid byte becomes one '?', and the valid sequence survives unchanged.
    EXPECT_STREQ (c->desc, "caf? ? ok \xc3\xa9");
    lumv_commit_unref (c);
}

// A text is stored under kId, so each NULL below comes from checking the id, repo or version, not
// from a missing object.
TEST_F (CommitStore, BadIdsAreRefused)
{
    put_text (kId, text_with (""));
    EXPECT_EQ (lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, std::string (kId, 39).c_str ()),
               nullptr);
    EXPECT_EQ (lumv_commit_manager_get_commit (mgr, kCommitRepo, 1,
                                               "../../../../../../../../../../../etc/pass"),
               nullptr);
    EXPECT_EQ (lumv_commit_manager_get_commit (mgr, "../x", 1, kId), nullptr);
    EXPECT_EQ (lumv_commit_manager_get_commit (mgr, kCommitRepo, 1, NULL), nullptr);
    // Version 0 lives in the old layout, where this commit is not.
    EXPECT_EQ (lumv_commit_manager_get_commit (mgr, kCommitRepo, 0, kId), nullptr);
}

// Records visits in order by description; stop_at names the commit after which the walk should
// stop, and fail_at names the commit at which the callback reports failure.
struct Visits {
    std::vector<std::string> ids;
    std::string stop_at;
    std::string fail_at;
};

// The visit is recorded before stop or failure is signalled, so the commit that stops or fails the
// walk still appears in ids.
gboolean record_visit (LumvCommit *commit, void *data, gboolean *stop)
{
    auto *v = static_cast<Visits *> (data);
    v->ids.push_back (commit->desc);
    if (v->stop_at == commit->desc)
        *stop = TRUE;
    return v->fail_at != commit->desc;
}

TEST_F (CommitStore, WalkGoesNewestFirstAndVisitsEachOnce)
{
    // merge (400) has the parents left and right (both 300), whose parent is
    // root (100). Of two equal ctimes the one queued later comes first.
    std::string root = add ("root", 100);
    // Both parents have ctime 300 and right is queued after left as the second parent, so right is
    // visited first. Root is reached from both but visited only once.
    std::string left = add ("left", 300, root.c_str ());
    std::string right = add ("right", 300, root.c_str ());
    std::string merge = add ("merge", 400, left.c_str (), right.c_str ());

    Visits v;
    EXPECT_TRUE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, merge.c_str (),
                                                           record_visit, &v, FALSE));
    EXPECT_EQ (v.ids, (std::vector<std::string>{"merge", "right", "left", "root"}));

    Visits limited;
    // With a limit of 2, the walk ends after merge and right and still returns TRUE.
    EXPECT_TRUE (lumv_commit_manager_traverse_commit_tree_truncated (
        mgr, kCommitRepo, 1, merge.c_str (), record_visit, &limited, 2, FALSE));
    EXPECT_EQ (limited.ids, (std::vector<std::string>{"merge", "right"}));
}

TEST_F (CommitStore, WalkStopsAndFails)
{
    std::string a = add ("a", 100);
    std::string b = add ("b", 200, a.c_str ());
    std::string c = add ("c", 300, b.c_str ());

    Visits stop;
    stop.stop_at = "b";
    EXPECT_TRUE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, c.c_str (),
                                                           record_visit, &stop, FALSE));
    // Stopping at b still records b, never reaches a, and the walk returns TRUE, so a stop is not
    // a failure.
    EXPECT_EQ (stop.ids, (std::vector<std::string>{"c", "b"}));

    Visits fail;
    fail.fail_at = "b";
    // A callback returning FALSE at b makes the walk return FALSE, and a is never visited.
    EXPECT_FALSE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, c.c_str (),
                                                            record_visit, &fail, FALSE));
    EXPECT_EQ (fail.ids, (std::vector<std::string>{"c", "b"}));

    Visits skip;
    skip.fail_at = "b";
    // With TRUE as the last argument, a failing callback no longer ends the walk: all three
    // commits are visited and the result is TRUE.
    EXPECT_TRUE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, c.c_str (),
                                                           record_visit, &skip, TRUE));
    EXPECT_EQ (skip.ids, (std::vector<std::string>{"c", "b", "a"}));

    Visits missing_head;
    // A head that was never stored returns FALSE before any callback runs.
    EXPECT_FALSE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, kId, record_visit,
                                                            &missing_head, FALSE));
    EXPECT_TRUE (missing_head.ids.empty ());
}

TEST_F (CommitStore, MissingSecondParent)
{
    std::string root = add ("root", 100);
    std::string first = add ("first", 200, root.c_str ());
    std::string merge = add ("merge", 300, first.c_str (), kId); // kId is not stored

    Visits plain;
    // The walk fails on the missing second parent after visiting only merge, so first and root are
    // never reached.
    EXPECT_FALSE (lumv_commit_manager_traverse_commit_tree (mgr, kCommitRepo, 1, merge.c_str (),
                                                            record_visit, &plain, FALSE));
    EXPECT_EQ (plain.ids, (std::vector<std::string>{"merge"}));

    Visits ignoring;
    // The ignore_missing variant skips the missing parent and goes on through first to root,
    // returning TRUE.
    EXPECT_TRUE (lumv_commit_manager_traverse_commit_tree_ignore_missing (
        mgr, kCommitRepo, 1, merge.c_str (), record_visit, &ignoring, FALSE));
    EXPECT_EQ (ignoring.ids, (std::vector<std::string>{"merge", "first", "root"}));
}

} // namespace
