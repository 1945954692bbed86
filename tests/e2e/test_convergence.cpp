/*
 * Randomized convergence: two daemons sync one server library while the
 * test creates, edits, renames and deletes files and moves and deletes
 * folders in both worktrees and on the server. Once the edits stop, both
 * worktrees must equal the server's tree, and every version written in a
 * worktree that no later edit (on any side) replaced or deleted must still
 * exist, at its name, in a conflict copy or in the daemon's recycle folder.
 *
 * Seeds are fixed: by default seeds 1..4 run; TV_E2E_SEED=n runs only seed
 * n and TV_E2E_SEED_COUNT=k runs seeds 1..k. TV_E2E_KEEP=dir keeps, after
 * a failure, both daemons' folders and the server's history there.
 * The sanitizer build runs the test only when a seed is asked for: its
 * slowdown stretches the daemon's waits past the test's limits.
 */
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace tvtest;

namespace {

// Rounds of edits per seed; each round is followed by a random pause of 0 to 1500 ms.
const int kRounds = 10;

// Truncates whatever was at `path`; the stream's state after the write is false when, for example,
// a sync or the other side moved the parent folder away.
bool write_file (const std::string &path, const std::string &content)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << content;
    return bool (out);
}

// Reads the file byte for byte; false only when it cannot be opened, for example when it was
// deleted meanwhile.
bool read_file (const std::string &path, std::string *content)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        return false;
    content->assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
    return true;
}

// lstat does not follow a link, so a dangling link still counts as an existing name.
bool exists (const std::string &path)
{
    struct stat st;
    return lstat (path.c_str (), &st) == 0;
}

// "d0/d1/f2.txt" gives "f2.txt"; a path without a slash comes back whole.
std::string base_of (const std::string &path)
{
    size_t slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// An empty `dir` stands for the library's top, so join("", "f3.txt") gives "f3.txt" with no
// leading slash.
std::string join (const std::string &dir, const std::string &name)
{
    return dir.empty () ? name : dir + "/" + name;
}

/* Only names the test made are edited: the daemon's own files (conflict
 * copies, files being written) are left to it. */
bool test_file_name (const std::string &path)
{
    // regex_match has to cover the whole base name: "f3.txt" matches, "f3.txt.tmp" does not.
    static const std::regex re ("f[0-9]+\\.txt");
    return std::regex_match (base_of (path), re);
}

bool test_dir_name (const std::string &path)
{
    static const std::regex re ("d[0-9]+");
    return std::regex_match (base_of (path), re);
}

/* One run of edits on the two worktrees and the server, with the
 * bookkeeping of which versions must survive. */
class Scenario {
public:
    Scenario (unsigned seed, E2EServer &server, const E2ELibrary &lib, SyncDaemon &a, SyncDaemon &b)
        : m_rng (seed), m_server (server), m_lib (lib), m_a (a), m_b (b)
    {}

    // Side codes are 0 for A, 1 for B and 2 for the server. pick is drawn again at every test of a
    // loop condition, yet the first test always passes and the fourth never does, so A and B each
    // get one to three edits and the server zero to two.
    void round ()
    {
        std::vector<int> order;
        for (int i = 0; i < pick (1, 3); i++)
            order.push_back (0);
        for (int i = 0; i < pick (1, 3); i++)
            order.push_back (1);
        for (int i = 0; i < pick (0, 2); i++)
            order.push_back (2);
        std::shuffle (order.begin (), order.end (), m_rng);
        // TV_E2E_SIDES keeps only the edits of the sides whose letters it holds ('a', 'b', 's');
        // for example "as" drops every edit of B.
        if (const char *sides = getenv ("TV_E2E_SIDES"))
            order.erase (std::remove_if (order.begin (), order.end (),
                                         [sides] (int w) { return !strchr (sides, "abs"[w]); }),
                         order.end ());
        for (int who : order) {
            if (who == 2)
                server_op ();
            else
                local_op (who == 0 ? m_a : m_b);
        }
    }

    /* Versions written in a worktree that no later edit replaced or
     * deleted and that the final tree lacks. */
    std::vector<std::string> lost (const std::vector<Tree> &trees) const
    {
        // Survival is checked by content alone, whatever the path, so a version that was renamed,
        // copied into a conflict copy or recycled still counts as present.
        std::set<std::string> present;
        for (const Tree &t : trees)
            for (auto &[path, content] : t.files)
                present.insert (content);
        std::vector<std::string> out;
        // A version is lost only when it was written in a worktree, no later edit killed it, and
        // none of the trees holds it; the report shows where it was written and at most its first
        // 32 characters.
        for (auto &[content, where] : m_local_versions)
            if (!m_killed.count (content) && !present.count (content))
                out.push_back (where + " '" + content.substr (0, 32) + "'");
        return out;
    }

    std::string history (size_t last = 120) const
    {
        std::string out;
        // Only the last `last` entries are shown: with 200 entries and the default 120, entries 80
        // to 199 are printed.
        size_t from = m_log.size () > last ? m_log.size () - last : 0;
        for (size_t i = from; i < m_log.size (); i++)
            out += "  " + m_log[i] + "\n";
        return out;
    }

    // Both bounds are inclusive: pick (0, 99) has 100 outcomes, so "op < 30" happens 30 times in
    // 100.
    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (m_rng); }

private:
    std::string fresh (const std::string &side)
    {
        // The side label and a counter shared by all sides make every content unique, so contents
        // can be keys of m_local_versions and m_killed; the seventh version overall, written by B,
        // starts "B-v7\n". One time in ten, 100000 to 400000 random letters follow, otherwise 0 to
        // 200.
        std::string content = side + "-v" + std::to_string (++m_counter) + "\n";
        /* Mostly small files; now and then one of several blocks' worth
         * of chunks. */
        int extra = pick (0, 9) == 0 ? pick (100000, 400000) : pick (0, 200);
        std::uniform_int_distribution<int> ch ('a', 'z');
        for (int i = 0; i < extra; i++)
            content.push_back (char (ch (m_rng)));
        return content;
    }

    // The top ("") is always a candidate, so a tree without test folders still gives a place, and
    // only test-named folders are ever picked.
    std::string random_dir (const Tree &t)
    {
        std::vector<std::string> dirs = {""};
        for (auto &d : t.dirs)
            if (test_dir_name (d))
                dirs.push_back (d);
        return dirs[pick (0, (int)dirs.size () - 1)];
    }

    // Gives "" for an empty container; the folder operations check for that, and the file
    // operations are reached only when `files` is not empty.
    template <typename C> std::string random_of (const C &items)
    {
        if (items.empty ())
            return "";
        auto it = items.begin ();
        std::advance (it, pick (0, (int)items.size () - 1));
        return *it;
    }

    std::vector<std::string> test_files (const Tree &t)
    {
        std::vector<std::string> out;
        for (auto &[path, content] : t.files)
            if (test_file_name (path))
                out.push_back (path);
        return out;
    }

    std::vector<std::string> test_dirs (const Tree &t)
    {
        std::vector<std::string> out;
        for (auto &d : t.dirs)
            if (test_dir_name (d))
                out.push_back (d);
        return out;
    }

    // A version that a test edit overwrites or deletes no longer has to survive; a file that
    // cannot be read is not recorded.
    void kill_file (const std::string &full)
    {
        std::string content;
        if (read_file (full, &content))
            m_killed.insert (content);
    }

    void kill_tree (const std::string &full)
    {
        Tree t = read_worktree (full);
        for (auto &[path, content] : t.files)
            m_killed.insert (content);
    }

    /* Writes a new version of `side` at `path` below `top`; what was there
     * no longer has to survive. */
    void write_version (const std::string &side, const std::string &top, const std::string &path,
                        const std::string &verb, const std::string &past)
    {
        // The old content is read before the write replaces it, since afterwards it is gone.
        std::string full = top + "/" + path;
        if (exists (full))
            kill_file (full);
        std::string content = fresh (side);
        // Only a write that succeeded becomes a version that must survive; the log keeps the first
        // line, e.g. "A: write d0/f3.txt A-v7".
        if (write_file (full, content)) {
            m_local_versions[content] = side + " " + past + " " + path;
            m_log.push_back (side + ": " + verb + " " + path + " " +
                             content.substr (0, content.find ('\n')));
        }
    }

    void local_op (SyncDaemon &d)
    {
        std::string top = d.worktree (m_lib);
        Tree t = read_worktree (top);
        std::vector<std::string> files = test_files (t), dirs = test_dirs (t);
        int op = pick (0, 99);
        const std::string &side = d.label ();
        // Draws on 0..99: write below 30 (or whenever no test file exists), edit 30–49, rename
        // 50–64, delete 65–76, mkdir 77–84, folder move 85–95, folder delete 96–99.
        if (op < 30 || files.empty ()) {
            write_version (side, top,
                           join (random_dir (t), "f" + std::to_string (pick (0, 7)) + ".txt"),
                           "write", "wrote");
        } else if (op < 50) {
            write_version (side, top, random_of (files), "edit", "edited");
        } else if (op < 65) {
            std::string from = random_of (files);
            std::string to = join (random_dir (t), "f" + std::to_string (pick (0, 7)) + ".txt");
            // rename would silently replace an existing target whose content was never killed, so
            // the edit is skipped instead.
            if (exists (top + "/" + to))
                return;
            if (rename ((top + "/" + from).c_str (), (top + "/" + to).c_str ()) == 0)
                m_log.push_back (side + ": rename " + from + " -> " + to);
        } else if (op < 77) {
            std::string path = random_of (files);
            // The content is recorded as killed before the unlink, because after it the file can
            // no longer be read.
            kill_file (top + "/" + path);
            if (unlink ((top + "/" + path).c_str ()) == 0)
                m_log.push_back (side + ": delete " + path);
        } else if (op < 85) {
            std::string path = join (random_dir (t), "d" + std::to_string (pick (0, 4)));
            // mkdir fails on a name that already exists and leaves the tree as it was; nothing is
            // logged then.
            if (mkdir ((top + "/" + path).c_str (), 0755) == 0)
                m_log.push_back (side + ": mkdir " + path);
        } else if (op < 96) {
            std::string from = random_of (dirs);
            if (from.empty ())
                return;
            std::string parent = random_dir (t);
            // A folder cannot move into itself or below itself: when the parent picked is the
            // folder or lies under it (e.g. "d0/d1" for "d0"), the top is used instead.
            if (parent == from || parent.rfind (from + "/", 0) == 0)
                parent = "";
            std::string to = join (parent, "d" + std::to_string (pick (0, 4)));
            if (exists (top + "/" + to))
                return;
            if (rename ((top + "/" + from).c_str (), (top + "/" + to).c_str ()) == 0)
                m_log.push_back (side + ": move folder " + from + " -> " + to);
        } else {
            std::string path = random_of (dirs);
            if (path.empty ())
                return;
            // Every file below the folder is killed first, while it can still be read.
            kill_tree (top + "/" + path);
            std::string cmd = "rm -rf '" + top + "/" + path + "'";
            if (system (cmd.c_str ()) == 0)
                m_log.push_back (side + ": delete folder " + path);
        }
    }

    // change only borrows `ops`, so the array is released here; a refused change is still logged,
    // marked "(refused)".
    bool server_ops (json_t *ops, const std::string &what)
    {
        bool ok = m_server.change (m_lib, ops);
        json_decref (ops);
        m_log.push_back (std::string ("server: ") + what + (ok ? "" : " (refused)"));
        return ok;
    }

    void server_op ()
    {
        Tree t;
        // Server edits are chosen from the server's head tree; when it cannot be read, this edit
        // is skipped.
        if (!m_server.tree (m_lib, t))
            return;
        std::vector<std::string> files = test_files (t), dirs = test_dirs (t);
        int op = pick (0, 99);
        // Draws on 0..99: put below 35 (or whenever no test file exists), rename 35–54, delete
        // 55–69, mkdir 70–79, folder move 80–99.
        if (op < 35 || files.empty ()) {
            std::string path = join (random_dir (t), "f" + std::to_string (pick (0, 7)) + ".txt");
            // A put over an existing file replaces its content, which is therefore killed; the
            // server's own contents are never added to m_local_versions, since only worktree
            // versions have to survive.
            if (t.files.count (path))
                m_killed.insert (t.files[path]);
            std::string content = fresh ("server");
            // The change operation carries file content base64-encoded; json_pack copies the
            // string, so b64 can be freed after it.
            gchar *b64 = g_base64_encode ((const guchar *)content.data (), content.size ());
            server_ops (
                json_pack ("[{s:s, s:s, s:s}]", "op", "put", "path", path.c_str (), "content", b64),
                "put " + path + " " + content.substr (0, content.find ('\n')));
            g_free (b64);
        } else if (op < 55) {
            std::string from = random_of (files);
            std::string to = join (random_dir (t), "f" + std::to_string (pick (0, 7)) + ".txt");
            // As in a worktree, a move onto an existing file or folder name is skipped.
            if (t.files.count (to) || t.dirs.count (to))
                return;
            server_ops (json_pack ("[{s:s, s:s, s:s}]", "op", "rename", "from", from.c_str (), "to",
                                   to.c_str ()),
                        "rename " + from + " -> " + to);
        } else if (op < 70) {
            std::string path = random_of (files);
            m_killed.insert (t.files[path]);
            server_ops (json_pack ("[{s:s, s:s}]", "op", "delete", "path", path.c_str ()),
                        "delete " + path);
        } else if (op < 80) {
            std::string path = join (random_dir (t), "d" + std::to_string (pick (0, 4)));
            if (t.files.count (path) || t.dirs.count (path))
                return;
            server_ops (json_pack ("[{s:s, s:s}]", "op", "mkdir", "path", path.c_str ()),
                        "mkdir " + path);
        } else {
            std::string from = random_of (dirs);
            if (from.empty ())
                return;
            std::string parent = random_dir (t);
            if (parent == from || parent.rfind (from + "/", 0) == 0)
                parent = "";
            std::string to = join (parent, "d" + std::to_string (pick (0, 4)));
            if (t.files.count (to) || t.dirs.count (to))
                return;
            server_ops (json_pack ("[{s:s, s:s, s:s}]", "op", "rename", "from", from.c_str (), "to",
                                   to.c_str ()),
                        "move folder " + from + " -> " + to);
        }
    }

    // Seeded with the test's parameter, so a seed repeats its random draws, though what they pick
    // also depends on the trees read at that moment.
    std::mt19937 m_rng;
    E2EServer &m_server;
    const E2ELibrary &m_lib;
    SyncDaemon &m_a, &m_b;
    int m_counter = 0;
    std::map<std::string, std::string> m_local_versions; /* content -> where it was written */
    // Contents that a later edit on any side replaced or deleted; lost() does not require them.
    std::set<std::string> m_killed;
    std::vector<std::string> m_log;
};

std::vector<unsigned> seeds ()
{
    // TV_E2E_SEED takes precedence over TV_E2E_SEED_COUNT; strtoul returns 0 for text without
    // digits, so such a value runs seed 0 or no seeds at all.
    if (const char *one = getenv ("TV_E2E_SEED"))
        return {(unsigned)strtoul (one, nullptr, 10)};
    unsigned count = 4;
    if (const char *n = getenv ("TV_E2E_SEED_COUNT"))
        count = (unsigned)strtoul (n, nullptr, 10);
    std::vector<unsigned> out;
    for (unsigned s = 1; s <= count; s++)
        out.push_back (s);
    return out;
}

class Convergence : public ::testing::TestWithParam<unsigned> {};

TEST_P (Convergence, WorktreesEqualServerAndLocalVersionsSurvive)
{
#if defined(__SANITIZE_ADDRESS__)
    if (!getenv ("TV_E2E_SEED") && !getenv ("TV_E2E_SEED_COUNT"))
        GTEST_SKIP () << "set TV_E2E_SEED=n or TV_E2E_SEED_COUNT=k to run under the sanitizer";
#endif
    unsigned seed = GetParam ();
    auto started = std::chrono::steady_clock::now ();
    // The rerun hint goes into every failure message, so a failing seed can be run again on its
    // own.
    std::string rerun = "rerun: TV_E2E_SEED=" + std::to_string (seed) +
                        " tests/e2e/e2e-convergence-tests --gtest_filter='*Convergence*'";
    SCOPED_TRACE ("seed " + std::to_string (seed) + "; " + rerun);

    E2EServer server;
    ASSERT_TRUE (server.start ());
    // The seed files sit at the top and one and two folders deep, all with test names, so that
    // they can be edited, moved and deleted like the test's own files.
    E2ELibrary lib = server.add_library ("lib", {{"f0.txt", "seed-0\n"},
                                                 {"d0/f1.txt", "seed-1\n"},
                                                 {"d0/d1/f2.txt", "seed-2\n"},
                                                 {"d2/f3.txt", "seed-3\n"}});
    ASSERT_FALSE (lib.id.empty ());
    SyncDaemon a ("A"), b ("B");
    ASSERT_TRUE (a.start ());
    ASSERT_TRUE (b.start ());
    ASSERT_TRUE (a.clone (lib, server.url ()));
    ASSERT_TRUE (b.clone (lib, server.url ()));
    ASSERT_TRUE (a.wait_cloned (lib, 30000)) << a.log_tail ();
    ASSERT_TRUE (b.wait_cloned (lib, 30000)) << b.log_tail ();
    std::string why;
    // Both worktrees must match the server before any edit, so that every later difference comes
    // from the edits.
    ASSERT_TRUE (wait_converged (server, lib, {&a, &b}, 30000, 300, &why)) << why;

    Scenario scenario (seed, server, lib, a, b);
    for (int r = 0; r < kRounds; r++) {
        scenario.round ();
        // The random pause lets the daemons sync part of a round's edits, so that each seed meets
        // the edits at different points of a sync.
        std::this_thread::sleep_for (std::chrono::milliseconds (scenario.pick (0, 1500)));
    }

    // A longer limit and a 3-second stable window give the daemons time to settle the conflicts
    // that the edits left behind.
    bool converged = wait_converged (server, lib, {&a, &b}, 90000, 3000, &why);
    Tree final_tree;
    ASSERT_TRUE (server.tree (lib, final_tree));
    /* A folder the server deleted while it held local changes goes to the
     * recycle folder, where the user is told to look. */
    std::vector<std::string> lost = scenario.lost ({final_tree, a.recycled (), b.recycled ()});
    std::string lost_text;
    for (auto &l : lost)
        lost_text += "  " + l + "\n";
    EXPECT_TRUE (converged) << "no convergence:\n"
                            << why << "edits:\n"
                            << scenario.history () << "logs: " << a.log_path () << " "
                            << b.log_path () << "\n"
                            << rerun;
    /* Without convergence a version may still wait in a worktree. */
    if (converged) {
        // The final tree and both recycle folders are the places where a surviving version may be.
        EXPECT_TRUE (lost.empty ()) << "versions lost:\n"
                                    << lost_text << "edits:\n"
                                    << scenario.history () << rerun;
    }
    if (HasFailure () && getenv ("TV_E2E_KEEP")) {
        /* Keep both daemons' folders (stores, index, logs) and the
         * server's history for a look. */
        std::string keep = getenv ("TV_E2E_KEEP");
        if (g_mkdir_with_parents (keep.c_str (), 0700) == 0)
            std::ofstream (keep + "/server-history.txt") << server.history (lib);
        for (SyncDaemon *d : {&a, &b}) {
            std::string wt = d->worktree (lib);
            // The daemon's home is the part of the worktree path before "/worktrees/", e.g.
            // "<dir>/worktrees/lib" gives "<dir>".
            std::string home = wt.substr (0, wt.rfind ("/worktrees/"));
            std::string to = keep + "/" + d->label ();
            std::string cmd = "rm -rf '" + to + "' && mkdir -p '" + to + "' && cp -a '" + home +
                              "/.' '" + to + "'";
            if (system (cmd.c_str ()) != 0)
                printf ("could not keep %s\n", home.c_str ());
        }
    }
    if (HasFailure ()) {
        printf ("--- A log\n%s\n--- B log\n%s\n", a.log_tail (20000).c_str (),
                b.log_tail (20000).c_str ());
    }
    // The elapsed time is printed on success too, so that slow seeds show up.
    printf ("seed %u: %lld ms\n", seed,
            (long long)std::chrono::duration_cast<std::chrono::milliseconds> (
                std::chrono::steady_clock::now () - started)
                .count ());
}

// Each seed gets its own test name, e.g. "seed3", which the gtest filter can select.
INSTANTIATE_TEST_SUITE_P (Seeds, Convergence, ::testing::ValuesIn (seeds ()),
                          [] (const ::testing::TestParamInfo<unsigned> &info) {
                              return "seed" + std::to_string (info.param);
                          });

} // namespace
