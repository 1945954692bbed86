/*
 * A session with one synced library for the change-set and scan tests,
 * and helpers that read back the trees the change set stores.
 */
#ifndef TV_SCAN_FIXTURE_H
#define TV_SCAN_FIXTURE_H

#include "fileops.h"
#include "repo_fixture.h"
#include "scan_test_util.h"

#include <map>
#include <string>

struct ChangeSet;

namespace scantest {

extern const char *const REPO_ID;

class ScanFixture : public tvtest::RepoTest {
protected:
    void SetUp () override;

    /* Every path of the tree below `root_id` ('/'-separated) to "mode id"
     * (folders end in "/" and give their mode only). */
    std::map<std::string, std::string> tree (const std::string &root_id);

    /* Number of objects in the library's fs store. */
    int count_fs_objects ();

    /* A stat record of a regular file. */
    static LumvStat file_stat (gint64 size, gint64 mtime);

    /* Moves the library's head to a new commit of `root_id`. */
    void commit_root (const std::string &root_id);

    /* The root id of the head commit. */
    std::string head_root ();

    std::string m_wt;
};

/* 20 raw bytes from a 40-hex text. */
std::string raw_id (const char *hex);

} // namespace scantest

#endif
