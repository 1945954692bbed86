// The monitor's events of a real worktree, applied and committed, give the
// tree that a full scan of the same worktree gives.
#include "commit_fixture.h"

#include "repo-mgr.h"

#include <unistd.h>

using namespace committest;

namespace {

const char *const SCAN_ID = "0f9e8d7c-6b5a-4948-8372-615243f5e6d7";

class MonitorCommitTest : public CommitFixture {
protected:
    void sh (const std::string &script)
    {
        std::string cmd = "cd '" + m_wt + "' && " + script;
        ASSERT_EQ (0, system (cmd.c_str ())) << script;
    }

    /* The tree of a second library on the same worktree, from an empty
     * index and a full scan. */
    std::map<std::string, std::string> scanned_tree ()
    {
        add_library (SCAN_ID, "Scan", "");
        LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, SCAN_ID);
        EXPECT_EQ (0, lumv_repo_manager_set_worktree (m_s->repo_mgr, repo, m_wt.c_str ()));
        lumv_repo_manager_set_email (m_s->repo_mgr, repo, "me@example.com");
        lumv_repo_unref (repo);
        commit (true, SCAN_ID);
        return tree (SCAN_ID);
    }
};

TEST_F (MonitorCommitTest, EventsGiveTheTreeOfAFullScan)
{
    sh ("mkdir -p rf/s dd/s mv/s other lonely keepdir && echo edit > e.txt && echo rename > r.txt "
        "&& "
        "echo del > del.txt && echo 1 > rf/1.txt && echo 2 > rf/s/2.txt && echo 1 > dd/1.txt && "
        "echo 2 > dd/s/2.txt && echo a > mv/a.txt && echo b > mv/s/b.txt && echo k > "
        "other/keep.txt && "
        "echo o > lonely/only.txt");
    watch (false);
    ASSERT_FALSE (commit ().empty ());
    EXPECT_TRUE (tree ().count ("keepdir/"));

    // Creations, edits (several writes each), renames, deletions and
    // folder moves, with a link and a name no Windows machine can store.
    sh ("echo new > n1.txt && mkdir -p nd/sub && echo f1 > nd/f1.txt && echo f2 > nd/sub/f2.txt && "
        "for i in 1 2 3; do echo more$i >> e.txt; done && mv r.txt r2.txt && mv rf rf2 && rm "
        "del.txt && "
        "rm -r dd && mv mv other/mv && mkdir empty && rm lonely/only.txt && ln -s other link && "
        "echo bad > 'bad:name.txt' && echo tmp > t.txt && mv t.txt t.txt~");
    settle ();
    ASSERT_FALSE (commit ().empty ());
    auto events = tree ();
    EXPECT_TRUE (events.count ("other/mv/s/b.txt"));
    EXPECT_TRUE (events.count ("lonely/"));
    EXPECT_TRUE (events.count ("empty/"));
    EXPECT_FALSE (events.count ("link"));
    EXPECT_FALSE (events.count ("bad:name.txt"));

    // Changes inside moved folders, a file back to its old name, a folder
    // emptied by a move, a delete and re-create of one name.
    sh ("echo changed-size > other/mv/a.txt && mv r2.txt r.txt && mv nd/sub/f2.txt rf2/ && "
        "rm n1.txt && echo again-longer > n1.txt && rmdir keepdir && mkdir -p keepdir/x && "
        "echo deep > keepdir/x/deep.txt");
    settle ();
    ASSERT_FALSE (commit ().empty ());
    EXPECT_EQ ("", commit ());

    auto applied = tree ();
    auto scanned = scanned_tree ();
    EXPECT_EQ (scanned, applied);
}

} // namespace
