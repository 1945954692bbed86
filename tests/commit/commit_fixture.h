/*
 * A session with one synced library whose worktree the monitor watches,
 * for the tests of applying change events and of the commit.
 *
 * The monitor is either real (inotify reports what the test does on disk)
 * or quiet (its watches report nothing), so that a test can queue the
 * events it wants with push().
 */
#ifndef TV_COMMIT_FIXTURE_H
#define TV_COMMIT_FIXTURE_H

#include "repo_fixture.h"
#include "wt-status.h"

#include <map>
#include <string>
#include <vector>

struct LumvCommit;

namespace committest {

extern const char *const REPO_ID;

/* A file sync error as recorded. */
struct SyncErr {
    std::string path;
    int err_id;
    bool operator== (const SyncErr &o) const { return path == o.path && err_id == o.err_id; }
};

class CommitFixture : public tvtest::RepoTest {
protected:
    void SetUp () override;
    void TearDown () override;

    /* Starts the session's monitor (quiet: no event from the disk) and
     * watches the library. The watch queues a scan of the whole worktree. */
    void watch (bool quiet);

    /* Queues an event as the monitor would. */
    void push (int type, const std::string &path, const std::string &new_path = "");

    /* Waits until the monitor has queued the events of what the test did
     * so far. */
    void settle ();

    /* Commits the library by its events (or a full scan): the new commit
     * id, or "" when nothing was committed. A failure fails the test. */
    std::string commit (bool full_scan = false, const char *id = REPO_ID);

    /* The head commit of a library (lumv_commit_unref). */
    LumvCommit *head_commit (const char *id = REPO_ID);

    /* Every path of the library's head tree (folders end in "/"): its id
     * ("dir" for folders) and size. */
    struct Node {
        std::string id;
        gint64 size;
    };
    std::map<std::string, Node> nodes (const char *id = REPO_ID);

    /* The same without the sizes. */
    std::map<std::string, std::string> tree (const char *id = REPO_ID);

    /* The summed size of the files of the head tree. */
    gint64 tree_bytes (const char *id = REPO_ID);

    /* The file sync errors recorded so far. */
    std::vector<SyncErr> sync_errors ();

    /* Writes a worktree file (creating folders) with mtime `mtime` when it
     * is not 0. */
    void write (const std::string &rel, const std::string &content, time_t mtime = 0);

    std::string abs (const std::string &rel) const { return m_wt + "/" + rel; }

    LumvRepo *m_repo = nullptr;
    LumvWTStatus *m_status = nullptr;
    std::string m_wt;
};

} // namespace committest

#endif
