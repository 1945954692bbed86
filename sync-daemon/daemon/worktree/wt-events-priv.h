/*
 * Inside the pass over the worktree change events (wt-events.h): the state
 * of one pass, the path rules it applies to event paths, and the link-safe
 * folder and status helpers (wt-event-paths.cpp).
 *
 * Event paths come from the monitor, not from a folder listing, so the
 * rules that the full scan applies to each listed name are applied here to
 * every component of an event path: ignore rules, Windows names and letter
 * case. Folder listings used for the case test are kept for the pass.
 */
#ifndef LUMV_WT_EVENTS_PRIV_H
#define LUMV_WT_EVENTS_PRIV_H

#include <glib.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "fileops.h"
#include "wt-scan.h"
#include "wt-status.h"

struct IndexState;
struct LumvCrypt;
struct LumvRepo;
struct LockedFileSet;

/* Why a path that is not ignored is still not synced. */
enum WtPathRefusal {
    WT_PATH_OK = 0,
    WT_PATH_END_SPACE_PERIOD, /* sync error 5 */
    WT_PATH_INVALID_NAME,     /* sync error 6 */
    WT_PATH_CASE_CONFLICT,    /* sync error 37 */
};

/* The sync error id of a refusal. */
int wt_path_refusal_error_id (int refusal);

/* The Windows and letter-case rules for paths of one worktree, with the
 * folder listings they needed during one pass. */
class WtPathRules {
public:
    WtPathRules (LumvFs *fs, const char *worktree, IndexState *istate, GList *ignore_list);
    ~WtPathRules ();
    WtPathRules (const WtPathRules &) = delete;
    WtPathRules &operator= (const WtPathRules &) = delete;

    /* The descriptor of the worktree folder, or -1 when it cannot be
     * opened. */
    int root_fd () const { return m_root; }

    /* The first refusal met along `path` (component by component from the
     * top); `*refused` (may be NULL) receives the refused prefix. */
    int refusal (const std::string &path, std::string *refused);

    /* The name of the group of `name` in folder `dir` ("" the worktree)
     * that is synced: of the names on disk that differ from `name` only in
     * letter case (and are neither ignored nor refused by name), the one
     * the index knows, else the first in byte order. "" when there is
     * none. */
    std::string case_group_winner (const std::string &dir, const std::string &name);

private:
    struct Listing {
        /* Case key (name-case.h) to the names on disk, in byte order. */
        std::unordered_map<std::string, std::vector<std::string>> groups;
        bool fresh = false; /* read again after a name was missing */
    };
    Listing *listing (const std::string &dir, bool reread);
    const std::vector<std::string> *group (const std::string &dir, const std::string &name);
    std::string winner (const std::string &dir, const std::vector<std::string> &members);

    LumvFs *m_fs;
    std::string m_worktree;
    IndexState *m_istate;
    GList *m_ignore_list;
    int m_root = -1;
    std::unordered_map<std::string, Listing> m_listings;
};

/* The state of one pass. */
struct WtEventPass {
    LumvFs *fs;
    LumvRepo *repo;
    const char *repo_id;
    const char *worktree;
    const char *email; /* the modifier of added entries */
    IndexState *istate;
    LumvCrypt *crypt;
    GList *ignore_list;
    LockedFileSet *fset;
    LumvWTStatus *status;
    ScanOptions options;
    /* Bytes of new content indexed in this pass. */
    gint64 total_size = 0;
    /* Folders added for create events of this batch. */
    std::vector<std::string> scanned_dirs;
    /* Folders rescanned for deletions of entries under other names. */
    std::vector<std::string> rescanned_dirs;
    WtPathRules *rules;
    /* The monitor has been asked to reload the ignore rules. */
    bool ignore_refreshed = false;
    /* A file met a disk fault: the pass stops and the commit fails. */
    gboolean disk_failed = FALSE;
};

/* "a/b" and "c" give "a/b/c"; "" and "c" give "c". */
std::string wt_child_path (const std::string &dir, const std::string &name);

/* The folder part of `path` ("" at the top) and its last component. */
std::string wt_parent_path (const std::string &path);
std::string wt_base_name (const std::string &path);

/* TRUE when folder `rel` (full path `full`) holds nothing that is synced:
 * every entry is ignored, refused by name, a link or a special file. A
 * folder that cannot be listed whole is not empty. Links are not followed,
 * also not on the way to the folder. */
gboolean wt_folder_is_empty_at (LumvFs *fs, int root_fd, const std::string &rel,
                                const std::string &full, GList *ignore_list);

/* Sets the sync status of a file that the monitor reported changed:
 * ignored; error when refused; syncing when the index has no entry or the
 * entry differs from `st` (its status is dropped instead when the path is
 * not writable); synced otherwise. */
void wt_refresh_file_status (WtEventPass *pass, const std::string &path, const LumvStat *st,
                             bool ignored);

/* The same for a folder and everything below it; a writable empty folder
 * other than the worktree gets ignored, synced (indexed) or syncing. */
void wt_refresh_folder_status (WtEventPass *pass, const std::string &path, bool ignored);

/* Sets the sync status of `path` (nothing for the worktree itself). */
void wt_event_set_status (WtEventPass *pass, const std::string &path, int mode, int status,
                          gboolean refresh);

/* TRUE when `path` may be changed in the library (not read-only for us). */
bool wt_event_path_writable (WtEventPass *pass, const std::string &path);

#endif
