// Listings of a whole worktree taken ahead of a scan, on several threads.
#include "wt-listings.h"

#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "index.h"
#include "wt-ignore.h"

namespace {

struct Walk {
    LumvFs *fs;
    int root_fd;
    std::string worktree;
    GList *ignore_list;
    IndexState *istate;
    std::unordered_map<std::string, WtListing> *folders;

    std::mutex mu;
    std::condition_variable cv;
    /* Every folder found waits here for whichever thread is free (the
     * last found first, so a walk goes deep before wide). A thread never
     * keeps subfolders to itself: a whole subtree kept by one thread,
     * while the others had nothing left, made the walk twice as long. */
    std::vector<std::string> queue;
    int busy = 0;
};

std::string join (const std::string &dir, const std::string &name)
{
    return dir.empty () ? name : dir + "/" + name;
}

/* The compact listing of `entries`, listed in folder `rel` (full path
 * `full`); `subdirs` gets the positions of the folders to go down into. */
void make_listing (Walk &w, const std::string &rel, const std::string &full,
                   std::vector<WtDirEntry> &entries, WtListing &listing,
                   std::vector<size_t> &subdirs)
{
    size_t names_len = 0;
    for (const WtDirEntry &e : entries)
        names_len += e.name.size () + 1;
    listing.names.reserve (names_len);
    listing.entries.resize (entries.size ());
    std::vector<bool> keep_stat (entries.size ());
    size_t n_stats = 0;
    std::string path;
    for (size_t i = 0; i < entries.size (); i++) {
        const WtDirEntry &e = entries[i];
        WtListedEntry &le = listing.entries[i];
        le.name = (uint32_t)listing.names.size ();
        listing.names.append (e.name.c_str (), e.name.size () + 1);
        le.stat = WT_NO_STAT;
        le.mtime = (gint64)e.st.st_mtime;
        le.mode = (guint32)e.st.st_mode;
        le.ignored = false;
        le.unchanged = false;
        bool is_dir = S_ISDIR (e.st.st_mode);
        if (!is_dir && !S_ISREG (e.st.st_mode))
            continue;
        le.ignored =
            worktree_name_is_ignored_typed (full.c_str (), e.name.c_str (), w.ignore_list, is_dir);
        if (is_dir) {
            keep_stat[i] = true;
            if (!le.ignored)
                subdirs.push_back (i);
        } else if (!le.ignored) {
            path = join (rel, e.name);
            le.unchanged = w.istate && index_path_unchanged (w.istate, path.c_str (), &e.st);
            keep_stat[i] = !le.unchanged;
        }
        n_stats += keep_stat[i];
    }
    listing.stats.reserve (n_stats);
    for (size_t i = 0; i < entries.size (); i++) {
        if (!keep_stat[i])
            continue;
        listing.entries[i].stat = (uint32_t)listing.stats.size ();
        listing.stats.push_back (entries[i].st);
    }
}

void walk_folder (Walk &w, int fd, const std::string &rel)
{
    WtListing listing;
    std::vector<size_t> subdirs;
    std::vector<std::string> sub_names;
    {
        std::vector<WtDirEntry> entries;
        if (wt_list_dir (w.fs, fd, entries, nullptr) < 0)
            return;
        std::string full = rel.empty () ? w.worktree : w.worktree + "/" + rel;
        make_listing (w, rel, full, entries, listing, subdirs);
    }
    std::vector<std::string> found;
    found.reserve (subdirs.size ());
    for (size_t i : subdirs)
        found.push_back (join (rel, listing.name_of (listing.entries[i])));
    {
        std::lock_guard<std::mutex> lock (w.mu);
        for (std::string &path : found)
            w.queue.push_back (std::move (path));
        (*w.folders)[rel] = std::move (listing);
    }
    if (found.size () > 1)
        w.cv.notify_all ();
    else if (!found.empty ())
        w.cv.notify_one ();
}

void walk_worker (Walk &w)
{
    std::unique_lock<std::mutex> lock (w.mu);
    for (;;) {
        w.cv.wait (lock, [&w] { return !w.queue.empty () || w.busy == 0; });
        if (w.queue.empty ())
            break;
        std::string rel = std::move (w.queue.back ());
        w.queue.pop_back ();
        w.busy++;
        lock.unlock ();
        {
            WtFd fd (w.fs, wt_open_dir_at (w.fs, w.root_fd, rel.c_str ()));
            if (fd.fd >= 0)
                walk_folder (w, fd.fd, rel);
        }
        lock.lock ();
        w.busy--;
    }
    w.cv.notify_all ();
}

} // namespace

void WtListings::take (LumvFs *fs, int root_fd, const char *worktree, GList *ignore_list,
                       IndexState *istate, int threads)
{
    Walk w{fs, root_fd, worktree, ignore_list, istate, &m_folders};
    w.queue.push_back (std::string ());
    std::vector<std::thread> pool;
    try {
        for (int t = 0; t < threads; t++)
            pool.emplace_back (walk_worker, std::ref (w));
    } catch (const std::system_error &e) {
        /* The threads that started share the walk; with none, this thread
         * walks alone. */
        g_warning ("Failed to start listing threads: %s.\n", e.what ());
        if (pool.empty ())
            walk_worker (w);
    }
    for (std::thread &t : pool)
        t.join ();
    take_memory ();
    m_last_valid = false;
}

void WtListings::take_memory ()
{
    /* Memory the listing threads allocated lies in their own malloc
     * arenas: freed there as the passes go, it could not serve what the
     * passes allocate (the paths' statuses), and the scan would hold both.
     * Copied to this thread's memory, and each freed megabyte handed back
     * at once, the listings cost the scan their size and no more. */
    std::unordered_map<std::string, WtListing> own;
    own.reserve (m_folders.size ());
    size_t since_trim = 0;
    for (auto it = m_folders.begin (); it != m_folders.end ();) {
        WtListing &to = own[it->first];
        to.names = it->second.names;
        to.entries = it->second.entries;
        to.stats = it->second.stats;
        since_trim += to.names.size () + to.entries.size () * sizeof (WtListedEntry) +
                      to.stats.size () * sizeof (LumvStat);
        it = m_folders.erase (it);
        if (since_trim >= (1 << 20)) {
            malloc_trim (0);
            since_trim = 0;
        }
    }
    m_folders.swap (own);
    malloc_trim (0);
}

WtListing *WtListings::find (const std::string &dir)
{
    auto it = m_folders.find (dir);
    return it == m_folders.end () ? nullptr : &it->second;
}

int WtListings::mode (const char *rel, guint32 *mode)
{
    const char *slash = strrchr (rel, '/');
    const char *base = slash ? slash + 1 : rel;
    size_t dir_len = slash ? (size_t)(slash - rel) : 0;
    if (!m_last_valid || m_last_dir.size () != dir_len ||
        m_last_dir.compare (0, dir_len, rel, dir_len) != 0) {
        m_last_dir.assign (rel, dir_len);
        m_last = find (m_last_dir);
        m_last_valid = true;
    }
    if (!m_last || *base == '\0')
        return -1;
    const WtListing &l = *m_last;
    auto it = std::lower_bound (l.entries.begin (), l.entries.end (), base,
                                [&l] (const WtListedEntry &e, const char *name) {
                                    return strcmp (l.name_of (e), name) < 0;
                                });
    if (it == l.entries.end () || strcmp (l.name_of (*it), base) != 0)
        return 0;
    *mode = it->mode;
    return 1;
}
