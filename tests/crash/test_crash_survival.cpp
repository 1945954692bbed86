/*
 * Crash survival of the daemon: a library is cloned and changed on both
 * sides, the daemon is killed with SIGKILL at a moment chosen by a seed
 * (while it commits, uploads, downloads and checks out, or clones), then
 * started again on the same folders (every other seed is killed once more
 * while it recovers). Once it is quiet:
 *
 *  - the worktree and the server's head tree hold the same files;
 *  - every version written before the kill, locally or on the server, is
 *    there, at its name or in a conflict copy of it; deletions hold;
 *  - no checkout temporary is left at a user's name, no block temporary
 *    in the data folder;
 *  - every block, fs object and commit in the daemon's stores hashes to
 *    its id, and the local head's tree is complete.
 *
 * Each seed is one test. TV_CRASH_SEED=n runs seed n alone (any number)
 * through CrashSurvival.SeedFromEnvironment.
 */
#include "crash_checks.h"
#include "crash_daemon.h"
#include "test_server.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tvtest;
using namespace tvtest::crash;

namespace {

const char kOwner[] = "crash@example.com";
const int kBlockSize = 128 * 1024;      // daemon's average chunk size
const int kServerBlockSize = 64 * 1024; // blocks of content the server writes
const int kConvergeMs = 90000;

enum class Phase { Commit, Upload, Download, Clone };

const char *phase_name (Phase p)
{
    switch (p) {
    case Phase::Commit:
        return "commit";
    case Phase::Upload:
        return "upload";
    case Phase::Download:
        return "download";
    default:
        return "clone";
    }
}

using Clock = std::chrono::steady_clock;

void sleep_ms (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

std::string b64 (const std::string &data)
{
    gchar *s = g_base64_encode (reinterpret_cast<const guchar *> (data.data ()), data.size ());
    std::string out = s;
    g_free (s);
    return out;
}

void write_file (const std::string &path, const std::string &content)
{
    fs::create_directories (fs::path (path).parent_path ());
    std::ofstream (path, std::ios::binary | std::ios::trunc) << content;
}

std::string tail_of (const std::string &path, size_t lines)
{
    std::ifstream in (path);
    std::vector<std::string> all;
    for (std::string line; std::getline (in, line);)
        all.push_back (line);
    std::string out;
    for (size_t k = all.size () > lines ? all.size () - lines : 0; k < all.size (); k++)
        out += all[k] + "\n";
    return out;
}

/* What must hold after the restart. */
struct Expectations {
    std::vector<std::pair<std::string, std::string>>
        must;                   // (path, digest) kept at path or in a conflict copy
    std::set<std::string> gone; // paths that must not exist
    std::map<std::string, std::set<std::string>> known; // every digest written at a path

    void add (const std::string &path, const std::string &content)
    {
        must.push_back ({path, sha1_hex (content)});
        known[path].insert (sha1_hex (content));
        gone.erase (path);
    }
    /* A later version of `path` by the same writer: only it must survive. */
    void replace (const std::string &path, const std::string &content)
    {
        std::string d = sha1_hex (content);
        for (auto &m : must)
            if (m.first == path)
                m.second = d;
        known[path].insert (d);
    }
    void remove (const std::string &path)
    {
        std::erase_if (must, [&] (auto &m) { return m.first == path; });
        gone.insert (path);
    }
};

class CrashSurvival : public ::testing::Test {
protected:
    static void SetUpTestSuite ()
    {
        s_server = new SyncTestServer;
        ASSERT_TRUE (s_server->start ());
        json_t *user = json_pack ("{s:s}", "email", kOwner);
        json_decref (s_server->control ("POST", "/_test/users", user));
        json_decref (user);
    }
    static void TearDownTestSuite ()
    {
        delete s_server;
        s_server = nullptr;
    }

    void run_seed (unsigned seed);

    static SyncTestServer *s_server;
};

SyncTestServer *CrashSurvival::s_server = nullptr;

/* One seed's run: its random choices, the daemon and the library. */
class SeedRun {
public:
    SeedRun (SyncTestServer *server, unsigned seed)
        : m_server (server), m_seed (seed), m_rng (seed), m_daemon (m_dir.path ())
    {
        m_phase = Phase (seed % 4);
        m_fraction = std::uniform_real_distribution<double> (0.0, 1.0) (m_rng);
        // Every other seed is killed a second time while it recovers.
        m_second_kill_ms = m_rng () % 2 ? int (between (1, 600)) : 0;
        m_worktree = m_dir.join ("worktrees/lib-" + std::to_string (seed));
    }

    std::string header () const
    {
        std::ostringstream s;
        s << "seed " << m_seed << " (phase " << phase_name (m_phase) << ", kill at "
          << int (m_fraction * 100) << "%";
        if (m_second_kill_ms)
            s << ", again " << m_second_kill_ms << " ms into the recovery";
        s << ")";
        return s.str ();
    }

    std::string random_bytes (size_t n)
    {
        std::string out (n, '\0');
        for (size_t k = 0; k < n; k += 8) {
            uint64_t v = m_rng ();
            memcpy (&out[k], &v, std::min<size_t> (8, n - k));
        }
        return out;
    }
    std::string random_text (size_t n)
    {
        std::string out;
        while (out.size () < n)
            out += "line " + std::to_string (m_rng () % 100000) + " of seed " +
                   std::to_string (m_seed) + "\n";
        return out;
    }
    size_t between (size_t lo, size_t hi) { return lo + m_rng () % (hi - lo + 1); }

    void seed_config ()
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ (sqlite3_open ((m_daemon.data_dir () + "/config.db").c_str (), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE IF NOT EXISTS Config (key TEXT PRIMARY KEY, value TEXT);"
                          "REPLACE INTO Config VALUES ('block_size', '" +
                          std::to_string (kBlockSize) + "');";
        ASSERT_EQ (sqlite3_exec (db, sql.c_str (), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (db);
    }

    /* The library on the server, made from a folder of generated files. */
    void seed_library ()
    {
        std::string src = m_dir.join ("seed-tree");
        auto put = [&] (const std::string &path, const std::string &content) {
            write_file (src + "/" + path, content);
            m_base[path] = content;
            m_expect.add (path, content);
        };
        for (int k = 0; k < 8; k++)
            put ("docs/a" + std::to_string (k) + ".txt", random_text (between (50, 9000)));
        put ("docs/both.txt", random_text (between (100, 4000)));
        put ("docs/sub/deep.txt", random_text (between (10, 500)));
        put ("media/big0.bin", random_bytes (between (1 << 20, 3 << 20)));
        put ("media/big1.bin", random_bytes (between (1 << 20, 3 << 20)));
        if (m_phase == Phase::Clone)
            put ("media/big2.bin", random_bytes (between (2 << 20, 4 << 20)));

        json_t *body = json_pack ("{s:s, s:s, s:s, s:i}", "owner", kOwner, "name",
                                  ("lib-" + std::to_string (m_seed)).c_str (), "folder",
                                  src.c_str (), "block_size", kServerBlockSize);
        json_t *reply = m_server->control ("POST", "/_test/repos", body);
        json_decref (body);
        ASSERT_NE (reply, nullptr);
        m_repo_id = json_string_value (json_object_get (reply, "repo_id")) ?: "";
        m_token = json_string_value (json_object_get (reply, "token")) ?: "";
        json_decref (reply);
        ASSERT_FALSE (m_repo_id.empty ());
    }

    void clone ()
    {
        json_t *more = json_pack ("{s:s}", "server_url", m_server->url ().c_str ());
        char *more_text = json_dumps (more, JSON_COMPACT);
        json_t *req = json_pack ("[s, s, i, s, s, s, n, n, s, n, i, s]", "lumivar_clone",
                                 m_repo_id.c_str (), 1, ("lib-" + std::to_string (m_seed)).c_str (),
                                 m_worktree.c_str (), m_token.c_str (), kOwner, 0, more_text);
        free (more_text);
        json_decref (more);
        // Refused without a message until the daemon's managers have started.
        json_t *ret = nullptr;
        for (int k = 0; k < 200 && !ret; k++) {
            ret = m_daemon.call (req);
            if (!ret && !m_daemon.last_error ().empty ())
                break;
            if (!ret)
                sleep_ms (50);
        }
        json_decref (req);
        ASSERT_NE (ret, nullptr) << "clone refused: " << m_daemon.last_error ();
        json_decref (ret);
    }

    json_t *call (const char *fmt, ...)
    {
        va_list ap;
        va_start (ap, fmt);
        json_t *req = json_vpack_ex (nullptr, 0, fmt, ap);
        va_end (ap);
        json_t *ret = m_daemon.call (req);
        json_decref (req);
        return ret;
    }

    std::string sync_state ()
    {
        json_t *t = call ("[s, s]", "lumivar_get_repo_sync_task", m_repo_id.c_str ());
        std::string s = t ? CrashDaemon::prop (t, "state") : "";
        json_decref (t);
        return s;
    }

    std::string local_head ()
    {
        json_t *r = call ("[s, s]", "lumivar_get_repo", m_repo_id.c_str ());
        std::string s = r ? CrashDaemon::prop (r, "head_cmmt_id") : "";
        json_decref (r);
        return s;
    }

    bool clone_running ()
    {
        json_t *list = call ("[s]", "lumivar_get_clone_tasks");
        bool running = false;
        size_t i;
        json_t *t;
        json_array_foreach (list, i, t) {
            std::string s = CrashDaemon::prop (t, "state");
            if (s != "done" && s != "canceled")
                running = true;
        }
        json_decref (list);
        return running;
    }

    /* The server's head and its files by digest. */
    bool server_tree (std::string &head, Digests &files)
    {
        json_t *t = m_server->control ("GET", "/_test/repos/" + m_repo_id + "/tree?digest=sha1");
        if (!t)
            return false;
        head = json_string_value (json_object_get (t, "head_commit_id")) ?: "";
        files.clear ();
        const char *path;
        json_t *v;
        json_object_foreach (json_object_get (t, "files"), path, v)
            files[path] = json_string_value (v) ?: "";
        json_decref (t);
        return true;
    }

    /* Waits until the worktree and the server agree, the local head is
     * the server's and the run is over, twice a pulse apart. */
    bool wait_converged (int limit_ms, std::string &why)
    {
        auto end = Clock::now () + std::chrono::milliseconds (limit_ms);
        int stable = 0;
        while (Clock::now () < end) {
            std::string head;
            Digests server;
            bool ok = server_tree (head, server);
            Digests local = worktree_digests (m_worktree);
            std::string state = sync_state ();
            std::string lhead = local_head ();
            bool cloning = clone_running ();
            if (ok && !cloning && server == local && lhead == head && state == "synchronized") {
                if (++stable >= 2)
                    return true;
                sleep_ms (1200);
                continue;
            }
            stable = 0;
            std::ostringstream s;
            s << "state '" << state << "', local head " << lhead << ", server head " << head
              << (cloning ? ", clone running" : "") << "\n";
            for (auto &kv : server)
                if (!local.count (kv.first) || local[kv.first] != kv.second)
                    s << "  server has " << kv.first
                      << (local.count (kv.first) ? " (other content)" : "") << "\n";
            for (auto &kv : local)
                if (!server.count (kv.first))
                    s << "  only in worktree: " << kv.first << "\n";
            why = s.str ();
            sleep_ms (200);
        }
        return false;
    }

    /* Local changes of a synced worktree: new, edited, deleted and renamed
     * files, large ones among them. */
    void local_changes (bool many = false)
    {
        auto put = [&] (const std::string &path, const std::string &content) {
            write_file (m_worktree + "/" + path, content);
            m_expect.add (path, content);
        };
        auto edit = [&] (const std::string &path, const std::string &content) {
            write_file (m_worktree + "/" + path, content);
            m_expect.replace (path, content);
        };
        put ("local/new-big.bin", random_bytes (between (2 << 20, 4 << 20)));
        if (many) {
            // Enough to index that a kill lands inside the commit.
            put ("local/new-bigger.bin", random_bytes (between (6 << 20, 10 << 20)));
            for (int k = 0; k < 150; k++)
                put ("local/many/d" + std::to_string (k % 10) + "/f" + std::to_string (k) + ".txt",
                     random_text (between (1, 3000)));
        }
        put ("local/note.txt", random_text (between (10, 3000)));
        std::string big = m_base["media/big0.bin"];
        big.insert (between (0, big.size ()), random_bytes (between (100, 5000)));
        edit ("media/big0.bin", big);
        edit ("docs/a0.txt", m_base["docs/a0.txt"] + random_text (between (10, 2000)));
        fs::remove (m_worktree + "/docs/a1.txt");
        m_expect.remove ("docs/a1.txt");
        fs::rename (m_worktree + "/docs/a2.txt", m_worktree + "/docs/renamed-a2.txt");
        m_expect.remove ("docs/a2.txt");
        m_expect.add ("docs/renamed-a2.txt", m_base["docs/a2.txt"]);
    }

    /* Changes made on the server as another client would, one commit. */
    void server_changes ()
    {
        json_t *ops = json_array ();
        auto put = [&] (const std::string &path, const std::string &content, bool replaces) {
            json_array_append_new (ops,
                                   json_pack ("{s:s, s:s, s:s}", "op", "put", "path", path.c_str (),
                                              "content", b64 (content).c_str ()));
            if (replaces)
                m_expect.replace (path, content);
            else
                m_expect.add (path, content);
        };
        put ("remote/r-big.bin", random_bytes (between (2 << 20, 4 << 20)), false);
        std::string big = m_base["media/big1.bin"];
        big.replace (between (0, big.size () - 4096), 4096, random_bytes (4096));
        put ("media/big1.bin", big, true);
        put ("docs/a3.txt", random_text (between (10, 5000)), true);
        json_array_append_new (ops,
                               json_pack ("{s:s, s:s}", "op", "delete", "path", "docs/a4.txt"));
        m_expect.remove ("docs/a4.txt");
        json_array_append_new (ops, json_pack ("{s:s, s:s, s:s}", "op", "rename", "from",
                                               "docs/a5.txt", "to", "remote/moved-a5.txt"));
        m_expect.remove ("docs/a5.txt");
        m_expect.add ("remote/moved-a5.txt", m_base["docs/a5.txt"]);
        // The local side changes this file too: both versions must survive.
        put ("docs/both.txt", random_text (between (5000, 9000)), true);
        json_t *body = json_pack ("{s:o}", "ops", ops);
        json_t *reply = m_server->control ("POST", "/_test/repos/" + m_repo_id + "/change", body);
        json_decref (body);
        ASSERT_NE (reply, nullptr);
        json_decref (reply);
        m_server_changed = true;
    }

    /* The local side of the conflict file, written after the server's. */
    void local_conflict_edit ()
    {
        std::string content = random_text (between (100, 4000));
        write_file (m_worktree + "/docs/both.txt", content);
        m_expect.add ("docs/both.txt", content);
    }

    /* Delays every request of the library whose path holds `what`. */
    void slow_request (const std::string &what, double delay)
    {
        json_t *f =
            json_pack ("{s:s, s:i, s:f}", "path", ("/repo/" + m_repo_id + "/" + what).c_str (),
                       "count", -1, "delay", delay);
        m_server->add_fault (f);
        json_decref (f);
    }
    /* Slows block transfers so that a kill lands inside them. */
    void slow_blocks (double delay) { slow_request ("block/", delay); }

    /* Waits for a download of the library that has not reached its data. */
    bool wait_download_started ()
    {
        auto end = Clock::now () + std::chrono::seconds (40);
        while (Clock::now () < end) {
            json_t *task = call ("[s, s]", "lumivar_find_transfer_task", m_repo_id.c_str ());
            std::string ttype = task ? CrashDaemon::prop (task, "ttype") : "";
            std::string rt = task ? CrashDaemon::prop (task, "rt_state") : "";
            json_decref (task);
            if (ttype == "download" && (rt == "check" || rt == "commit" || rt == "fs"))
                return true;
            sleep_ms (5);
        }
        return false;
    }
    void clear_faults () { json_decref (m_server->control ("DELETE", "/_test/faults")); }

    /* True while a run, a transfer or a clone of the library is going on. */
    bool recovering ()
    {
        std::string state = sync_state ();
        if (state == "committing" || state == "uploading" || state == "downloading" ||
            state == "merging")
            return true;
        json_t *task = call ("[s, s]", "lumivar_find_transfer_task", m_repo_id.c_str ());
        std::string rt = task ? CrashDaemon::prop (task, "rt_state") : "";
        json_decref (task);
        return (!rt.empty () && rt != "init" && rt != "finished") || clone_running ();
    }

    /* What the daemon is doing, in words. */
    std::string activity ()
    {
        std::string state = sync_state ();
        json_t *task = call ("[s, s]", "lumivar_find_transfer_task", m_repo_id.c_str ());
        std::ostringstream at;
        at << "sync state '" << state << "', transfer "
           << (task ? CrashDaemon::prop (task, "ttype") + " " + CrashDaemon::prop (task, "rt_state")
                    : "none");
        json_decref (task);
        return at.str ();
    }

    /* Polls the daemon until the seeded moment of the phase and kills it
     * there; says where the kill landed. */
    std::string kill_in_phase ()
    {
        auto end = Clock::now () + std::chrono::seconds (40);
        Clock::time_point seen{};
        const int commit_window_ms = 170; // about as long as the commit of the changes takes
        std::string where = "phase not seen";
        bool on_local_edit = m_phase == Phase::Clone;
        while (Clock::now () < end) {
            std::string state = sync_state ();
            json_t *task = call ("[s, s]", "lumivar_find_transfer_task", m_repo_id.c_str ());
            std::string ttype = task ? CrashDaemon::prop (task, "ttype") : "";
            std::string rt = task ? CrashDaemon::prop (task, "rt_state") : "";
            long long done = task ? CrashDaemon::prop_int (task, "block_done") : 0;
            long long total = task ? CrashDaemon::prop_int (task, "block_total") : 0;
            json_decref (task);
            std::ostringstream at;
            at << "sync state '" << state << "', transfer " << (ttype.empty () ? "none" : ttype)
               << " " << rt;
            if (total > 0)
                at << " " << done << "/" << total;

            bool fire = false;
            if (m_phase == Phase::Commit) {
                if (state == "committing" && seen == Clock::time_point{})
                    seen = Clock::now ();
                if (seen != Clock::time_point{} &&
                    (Clock::now () - seen >=
                         std::chrono::milliseconds (int (m_fraction * commit_window_ms)) ||
                     state != "committing"))
                    fire = true;
                if (state == "uploading" || ttype == "upload")
                    fire = true; // the commit was over between two polls

            } else {
                const char *want = m_phase == Phase::Upload ? "upload" : "download";
                if (ttype == want && rt != "init" && rt != "finished") {
                    if (on_local_edit && rt == "data") {
                        // A file the user makes while the clone checks out.
                        std::string content = random_text (between (10, 2000));
                        write_file (m_worktree + "/notes/during-clone.txt", content);
                        m_expect.add ("notes/during-clone.txt", content);
                        on_local_edit = false;
                    }
                    // A download is killed while it checks out (its head is
                    // then recorded to be fetched again); an upload or a clone
                    // also before its blocks.
                    bool early_ok = m_phase != Phase::Download;
                    if (early_ok && m_fraction < 0.15)
                        fire = true;
                    else if (rt == "data" && total > 0 &&
                             double (done) >=
                                 (early_ok ? (m_fraction - 0.15) / 0.85 : m_fraction) * total)
                        fire = true;
                    if (early_ok || rt == "data")
                        seen = Clock::now ();
                } else if (seen != Clock::time_point{}) {
                    fire = true; // the phase ended before the moment came
                }
            }
            if (m_phase == Phase::Commit && seen != Clock::time_point{})
                at << ", "
                   << std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now () - seen)
                          .count ()
                   << " ms into the commit";
            if (fire) {
                m_daemon.kill ();
                return at.str ();
            }
            where = "phase not seen; last " + at.str ();
            sleep_ms (3);
        }
        m_daemon.kill ();
        return where;
    }

    void run ();

private:
    SyncTestServer *m_server;
    unsigned m_seed;
    std::mt19937_64 m_rng;
    TempDir m_dir;
    CrashDaemon m_daemon;
    Phase m_phase;
    double m_fraction;
    int m_second_kill_ms = 0;
    std::string m_worktree, m_repo_id, m_token;
    std::map<std::string, std::string> m_base;
    Expectations m_expect;
    bool m_server_changed = false;

    friend class CrashSurvival;
};

void SeedRun::run ()
{
    auto t0 = Clock::now ();
    char exe[4096] = {0};
    ssize_t n = readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    std::string rerun = "rerun: TV_CRASH_SEED=" + std::to_string (m_seed) + " " +
                        (n > 0 ? exe : "crash-tests") +
                        " --gtest_filter=CrashSurvival.SeedFromEnvironment";
    SCOPED_TRACE (header () + "; " + rerun);

    ASSERT_NO_FATAL_FAILURE (seed_config ());
    ASSERT_NO_FATAL_FAILURE (seed_library ());
    ASSERT_TRUE (m_daemon.start ()) << "daemon did not start";

    std::string where;
    if (m_phase == Phase::Clone) {
        slow_blocks (0.004);
        ASSERT_NO_FATAL_FAILURE (clone ());
        where = kill_in_phase ();
    } else {
        ASSERT_NO_FATAL_FAILURE (clone ());
        std::string why;
        ASSERT_TRUE (wait_converged (kConvergeMs, why))
            << "first clone did not settle: " << why << tail_of (m_daemon.log_path (), 60);
        if (m_phase == Phase::Download) {
            // The local changes are made while the download fetches its fs
            // objects: none is committed before the server's head is
            // merged, and the checkout meets every one of them.
            slow_request ("pack-fs/", 0.6);
            slow_blocks (0.004);
            ASSERT_NO_FATAL_FAILURE (server_changes ());
            // A sync now, as the user would ask for it, not at the next
            // periodic server check.
            json_decref (call ("[s, s, s]", "lumivar_sync", m_repo_id.c_str (), ""));
            ASSERT_TRUE (wait_download_started ()) << "the server change was not fetched";
            local_changes ();
            local_conflict_edit ();
        } else {
            if (m_phase == Phase::Upload)
                slow_blocks (0.004);
            local_changes (m_phase == Phase::Commit);
        }
        where = kill_in_phase ();
    }
    if (m_second_kill_ms) {
        // The transfers are still slow: this kill meets the resumed work.
        ASSERT_TRUE (m_daemon.start ()) << "daemon did not start again";
        auto end = Clock::now () + std::chrono::seconds (20);
        while (Clock::now () < end && !recovering ())
            sleep_ms (3);
        sleep_ms (m_second_kill_ms);
        where += "; again at " + activity ();
        m_daemon.kill ();
    }
    clear_faults ();
    double t_kill = std::chrono::duration<double> (Clock::now () - t0).count ();
    printf ("%s: killed at %s\n", header ().c_str (), where.c_str ());

    ASSERT_TRUE (m_daemon.start ()) << "daemon did not start again";
    std::string why;
    bool converged = wait_converged (kConvergeMs, why);
    EXPECT_TRUE (converged) << "no convergence after the restart: " << why;
    double t_conv = std::chrono::duration<double> (Clock::now () - t0).count ();

    // Final state: what the worktree holds equals the server's tree.
    Digests final_files = worktree_digests (m_worktree);
    for (auto &kv : final_files)
        EXPECT_FALSE (is_temporary_name (kv.first))
            << "temporary file at a user's name: " << kv.first;

    for (auto &[path, digest] : m_expect.must) {
        bool found = false;
        for (auto &kv : final_files)
            if (kv.second == digest && (kv.first == path || is_conflict_copy_of (kv.first, path)))
                found = true;
        EXPECT_TRUE (found) << "version lost: " << path << " (" << digest << ")";
    }
    for (auto &path : m_expect.gone)
        EXPECT_EQ (final_files.count (path), 0u) << "deleted file came back: " << path;
    for (auto &[name, digest] : final_files) {
        bool known = m_expect.known.count (name) && m_expect.known[name].count (digest);
        for (auto &[path, digests] : m_expect.known)
            if (is_conflict_copy_of (name, path) && digests.count (digest))
                known = true;
        EXPECT_TRUE (known) << "unexpected file or content: " << name;
    }

    std::error_code ec;
    for (auto &e : fs::directory_iterator (m_daemon.data_dir () + "/tmpfiles", ec))
        ADD_FAILURE () << "temporary file left in the data folder: "
                       << e.path ().filename ().string ();
    int n_objects = 0;
    for (auto &p : store_problems (m_daemon.data_dir (), &n_objects))
        ADD_FAILURE () << "store: " << p;
    EXPECT_GT (n_objects, 0) << "no object found in the stores";
    std::string head = local_head ();
    for (auto &p : head_tree_problems (m_daemon.data_dir (), m_repo_id, head))
        ADD_FAILURE () << "head tree: " << p;

    if (::testing::Test::HasFailure () || getenv ("TV_CRASH_LOG"))
        printf ("daemon log (end):\n%s\n", tail_of (m_daemon.log_path (), 80).c_str ());
    m_daemon.kill ();
    printf ("%s: killed after %.1f s, converged after %.1f s, %d objects checked after %.1f s\n",
            header ().c_str (), t_kill, t_conv, n_objects,
            std::chrono::duration<double> (Clock::now () - t0).count ());
}

void CrashSurvival::run_seed (unsigned seed)
{
    SeedRun run (s_server, seed);
    run.run ();
}

class CrashSeeds : public CrashSurvival, public ::testing::WithParamInterface<unsigned> {};

TEST_P (CrashSeeds, KilledDaemonConvergesWithNothingLost)
{
    run_seed (GetParam ());
}

// The sanitizer build runs two seeds of each phase: all twenty would take
// most of its time, and the normal build runs them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kSeedEnd = 9;
#else
constexpr unsigned kSeedEnd = 21;
#endif

INSTANTIATE_TEST_SUITE_P (Seeds, CrashSeeds, ::testing::Range (1u, kSeedEnd),
                          [] (const ::testing::TestParamInfo<unsigned> &info) {
                              return "seed" + std::to_string (info.param);
                          });

TEST_F (CrashSurvival, SeedFromEnvironment)
{
    const char *seed = getenv ("TV_CRASH_SEED");
    if (!seed || !*seed)
        GTEST_SKIP () << "TV_CRASH_SEED is not set";
    run_seed (unsigned (strtoul (seed, nullptr, 10)));
}

} // namespace
