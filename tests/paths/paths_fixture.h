/*
 * A daemon session in a private folder, with libraries whose worktrees the
 * tests fill. Each test runs in its own process, so the process-wide
 * session is simply replaced.
 */
#ifndef TV_TEST_PATHS_FIXTURE_H
#define TV_TEST_PATHS_FIXTURE_H

#include "filelock-mgr.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "repo-mgr.h"
#include "sync-mgr.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

class PathsFixture : public ::testing::Test {
protected:
    void SetUp () override
    {
        session = lumv_session_new (dir.join ("data").c_str (), dir.join ("worktrees").c_str (),
                                    dir.join ("conf").c_str ());
        ASSERT_NE (session, nullptr);
        lumv = session;
        ASSERT_EQ (lumv_filelock_manager_init (session->filelock_mgr), 0);
        ASSERT_EQ (lumv_repo_manager_init (session->repo_mgr), 0);
    }

    /* A library `id` whose worktree is worktrees/<name>. The record stays
     * valid while it is in the manager's table. */
    LumvRepo *add_repo (const std::string &id, const std::string &name = "lib",
                        const char *server_url = "https://files.example.org")
    {
        std::string wt = dir.join ("worktrees/" + name);
        g_mkdir_with_parents (wt.c_str (), 0755);
        LumvRepo *repo = lumv_repo_new (id.c_str (), name.c_str (), nullptr);
        repo->worktree = g_strdup (wt.c_str ());
        repo->worktree_invalid = FALSE;
        repo->server_url = g_strdup (server_url);
        repo->effective_host = g_strdup (server_url);
        repo->token = g_strdup ("token-1");
        EXPECT_EQ (lumv_repo_manager_add_repo (session->repo_mgr, repo), 0);
        lumv_repo_unref (repo);
        return repo;
    }

    /* The permission bits of `path` (not followed). */
    static mode_t mode_of (const std::string &path)
    {
        struct stat st;
        if (lstat (path.c_str (), &st) < 0)
            return 07777;
        return st.st_mode & 07777;
    }

    static bool writable_bits (const std::string &path) { return (mode_of (path) & 0222) != 0; }

    tvtest::TempDir dir;
    LumivarSession *session = nullptr;
};

/* 36-character library ids. */
#define REPO_A "11111111-2222-3333-4444-555555555555"
#define REPO_B "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"

#endif
