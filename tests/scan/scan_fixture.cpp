/*
 * Opens one session with one library, whose worktree path SetUp keeps in m_wt, and lets the scan
 * tests read and move that library's stored state. SetUp must run first, because every helper
 * works on REPO_ID through the session's managers. A test usually builds a root, commits it with
 * commit_root, and then compares trees or fs object counts before and after.
 */
#include "scan_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fs-mgr.h"
#include "repo-mgr.h"
#include "utils.h"

#include <ftw.h>

namespace scantest {

const char *const REPO_ID = "2b4f3c1e-9a77-4d0e-8b1a-6c5d4e3f2a10";

namespace {

// nftw gives its callback no user pointer, so the count lives here and count_fs_objects resets it
// before each walk.
int g_count;
int count_file (const char *, const struct stat *, int type, struct FTW *)
{
    // Only regular files count; under FTW_PHYS a link arrives as FTW_SL and a folder as FTW_D, so
    // neither is counted.
    if (type == FTW_F)
        g_count++;
    return 0;
}

} // namespace

std::string raw_id (const char *hex)
{
    unsigned char raw[20];
    hex_to_rawdata (hex, raw, 20);
    return std::string ((const char *)raw, 20);
}

void ScanFixture::SetUp ()
{
    open_session ();
    ASSERT_NE (nullptr, m_s);
    m_wt = add_library (REPO_ID, "Lib");
}

std::map<std::string, std::string> ScanFixture::tree (const std::string &root_id)
{
    std::map<std::string, std::string> out;
    // Stack of (path prefix, folder id); a prefix is empty or ends in "/", so child paths join
    // without adding a separator. Visiting order does not matter because the result is a sorted
    // map.
    std::vector<std::pair<std::string, std::string>> todo = {{"", root_id}};
    while (!todo.empty ()) {
        auto item = todo.back ();
        todo.pop_back ();
        LumvDir *dir = lumv_fs_manager_get_dir (m_s->fs_mgr, REPO_ID, 1, item.second.c_str ());
        if (!dir) {
            ADD_FAILURE () << "missing folder " << item.first;
            continue;
        }
        for (GList *p = dir->entries; p; p = p->next) {
            LumvFsDirent *d = (LumvFsDirent *)p->data;
            std::string path = item.first + d->name;
            if (S_ISDIR (d->mode)) {
                // A folder's value is its mode only, e.g. "16384" for 040000, so trees compare
                // equal whatever folder ids are stored.
                out[path + "/"] = std::to_string (d->mode);
                todo.push_back ({path + "/", d->id});
            } else {
                out[path] = std::to_string (d->mode) + " " + d->id;
            }
        }
        lumv_dir_free (dir);
    }
    return out;
}

int ScanFixture::count_fs_objects ()
{
    g_count = 0;
    std::string dir = data_dir () + "/storage/fs";
    // The walk keeps at most 16 descriptors open and follows no links; if the store folder is
    // missing the callback never runs and the count stays 0.
    nftw (dir.c_str (), count_file, 16, FTW_PHYS);
    return g_count;
}

LumvStat ScanFixture::file_stat (gint64 size, gint64 mtime)
{
    LumvStat st;
    memset (&st, 0, sizeof (st));
    st.st_mode = S_IFREG;
    st.st_size = size;
    st.st_mtime = mtime;
    st.st_ctime = mtime;
    return st;
}

void ScanFixture::commit_root (const std::string &root_id)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE (nullptr, repo);
    LumvBranch *head = lumv_repo_get_head (repo);
    LumvCommit *commit = lumv_commit_new (nullptr, REPO_ID, root_id.c_str (), "me@example.com",
                                          "0123456789012345678901234567890123456789", "Changed", 0);
    commit->parent_id = g_strdup (head->commit_id);
    commit->repo_name = g_strdup ("Lib");
    commit->repo_desc = g_strdup ("");
    commit->version = 1;
    ASSERT_EQ (0, lumv_commit_manager_add_commit (m_s->commit_mgr, commit));
    lumv_branch_set_commit (head, commit->commit_id);
    ASSERT_EQ (0, lumv_branch_manager_update_branch (m_s->branch_mgr, head));
    lumv_commit_unref (commit);
    lumv_branch_unref (head);
    lumv_repo_unref (repo);
}

std::string ScanFixture::head_root ()
{
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
    LumvBranch *head = lumv_repo_get_head (repo);
    LumvCommit *commit =
        lumv_commit_manager_get_commit (m_s->commit_mgr, REPO_ID, 1, head->commit_id);
    std::string root = commit ? commit->root_id : "";
    lumv_commit_unref (commit);
    lumv_branch_unref (head);
    lumv_repo_unref (repo);
    return root;
}

} // namespace scantest
