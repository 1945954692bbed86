/*
 * Libraries in an in-process session: a fixture that starts sessions on
 * one data folder (as successive daemon starts would) and makes synced
 * libraries the way a finished clone leaves them (a head commit, the
 * "local" and "master" branches, a Repo row with its head and worktree).
 */
#ifndef TV_TEST_REPO_FIXTURE_H
#define TV_TEST_REPO_FIXTURE_H

#include "lumivar-session.h"
#include "repo-mgr.h"
#include "session_fixture.h"

#include <string>
#include <vector>

namespace tvtest {

class RepoTest : public SessionTest {
protected:
    /* A prepared session that becomes the process-wide one. */
    LumivarSession *open_session ();

    /* A synced library `id` named `name`, with its worktree (created) in
     * the worktree folder under `folder` (NULL: the name; "": none).
     * Returns the worktree path. */
    std::string add_library (const char *id, const char *name, const char *folder = nullptr,
                             int version = 1);

    /* Runs a statement with text parameters on repo.db of the session. */
    void exec (const std::string &sql, const std::vector<std::string> &args = {});
    /* The first column of every row of a query with text parameters. */
    std::vector<std::string> column (const std::string &sql,
                                     const std::vector<std::string> &args = {});
    /* Number of rows of `table` whose repo_id is `id`. */
    int count_rows (const char *table, const char *id);

    LumivarSession *m_s = nullptr;
};

} // namespace tvtest

#endif
