/*
 * Trees in memory for the diff tests: directories are built from a list of
 * paths with real version-1 ids (equal content gives equal ids) and served
 * through a DiffStore that counts what it loads.
 */
#ifndef TV_DIFF_TEST_STORE_H
#define TV_DIFF_TEST_STORE_H

#include "commit.h"
#include "diff.h"
#include "utils.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace difftest {

/* One path of a tree: a file (with its object id, mtime, size, modifier) or,
 * for a path ending in '/', an empty folder. */
struct Node {
    std::string path;
    std::string id = "";
    gint64 mtime = 1000;
    gint64 size = 10;
    std::string modifier = "m@example.com";
};

/* A file id made from a short text, so tests can say "same content". */
inline std::string fid (const std::string &content)
{
    gchar *h = g_compute_checksum_for_string (G_CHECKSUM_SHA1, content.c_str (), -1);
    std::string s (h);
    g_free (h);
    return s;
}

class FakeStore {
public:
    FakeStore ()
    {
        DiffStore s = {};
        s.get_dir = &FakeStore::get_dir;
        s.get_commit = &FakeStore::get_commit;
        s.get_repo_version = &FakeStore::get_repo_version;
        s.ctx = this;
        diff_set_store (&s);
    }
    ~FakeStore ()
    {
        diff_set_store (NULL);
        for (auto &kv : m_commits)
            lumv_commit_unref (kv.second);
        for (auto &kv : m_dirs)
            for (LumvFsDirent *d : kv.second)
                lumv_dirent_free (d);
    }

    /* Builds the tree and returns its root id. With `ascending`, the root's
     * entries are kept in ascending name order, as no well-formed object
     * has them. */
    std::string build (const std::vector<Node> &nodes, bool ascending = false)
    {
        return build_dir (nodes, "", ascending);
    }

    /* Makes a folder unloadable. */
    void lose (const std::string &id) { m_lost.insert (id); }

    /* A stored commit of `repo_id` over `root` (the store keeps a
     * reference; so does the caller). */
    LumvCommit *commit (const char *repo_id, const std::string &root, const char *parent = NULL,
                        const char *second_parent = NULL)
    {
        LumvCommit *c =
            lumv_commit_new (NULL, repo_id, root.c_str (), "me", EMPTY_SHA1,
                             ("commit " + std::to_string (m_commits.size ())).c_str (), 0);
        c->parent_id = g_strdup (parent);
        c->second_parent_id = g_strdup (second_parent);
        m_commits[c->commit_id] = c;
        lumv_commit_ref (c);
        return c;
    }

    /* The only library with a record; its storage version is 1. */
    std::string known_repo;

    std::vector<std::string> loads;

private:
    static LumvDir *get_dir (void *ctx, const char *store_id, int version, const char *dir_id)
    {
        auto *self = static_cast<FakeStore *> (ctx);
        self->loads.push_back (dir_id);
        if (strcmp (dir_id, EMPTY_SHA1) == 0)
            return lumv_dir_new_empty (dir_id, version);
        auto it = self->m_dirs.find (dir_id);
        if (it == self->m_dirs.end () || self->m_lost.count (dir_id))
            return NULL;
        LumvDir *d = lumv_dir_new_empty (dir_id, version);
        GList *list = NULL;
        for (LumvFsDirent *e : it->second)
            list = g_list_prepend (list, lumv_dirent_dup (e));
        d->entries = g_list_reverse (list);
        return d;
    }

    static LumvCommit *get_commit (void *ctx, const char *repo_id, int version,
                                   const char *commit_id)
    {
        auto *self = static_cast<FakeStore *> (ctx);
        auto it = self->m_commits.find (commit_id);
        if (it == self->m_commits.end () || self->m_lost.count (commit_id))
            return NULL;
        lumv_commit_ref (it->second);
        return it->second;
    }

    static int get_repo_version (void *ctx, const char *repo_id)
    {
        return static_cast<FakeStore *> (ctx)->known_repo == repo_id ? 1 : -1;
    }

    std::string build_dir (const std::vector<Node> &nodes, const std::string &prefix,
                           bool ascending)
    {
        // Children of this folder: files and folders by first component.
        std::map<std::string, std::vector<Node>> sub;
        std::vector<LumvFsDirent *> entries;
        for (const Node &n : nodes) {
            std::string rest = n.path.substr (prefix.size ());
            size_t slash = rest.find ('/');
            if (slash == std::string::npos) {
                entries.push_back (lumv_dirent_new (1, n.id.c_str (), S_IFREG, rest.c_str (),
                                                    n.mtime, n.modifier.c_str (), n.size));
            } else {
                std::string name = rest.substr (0, slash);
                auto &v = sub[name];
                if (slash + 1 < rest.size ())
                    v.push_back (n);
            }
        }
        for (auto &kv : sub) {
            std::string id = build_dir (kv.second, prefix + kv.first + "/", false);
            entries.push_back (
                lumv_dirent_new (1, id.c_str (), S_IFDIR, kv.first.c_str (), 0, NULL, 0));
        }
        std::sort (entries.begin (), entries.end (),
                   [ascending] (LumvFsDirent *a, LumvFsDirent *b) {
                       int c = strcmp (a->name, b->name);
                       return ascending ? c < 0 : c > 0;
                   });
        if (entries.empty ())
            return EMPTY_SHA1;

        GList *list = NULL;
        for (LumvFsDirent *e : entries)
            list = g_list_append (list, lumv_dirent_dup (e));
        LumvDir *d = lumv_dir_new (NULL, list, 1);
        std::string id = d->dir_id;
        lumv_dir_free (d);
        if (m_dirs.count (id)) {
            for (LumvFsDirent *e : entries)
                lumv_dirent_free (e);
        } else {
            m_dirs[id] = entries;
        }
        return id;
    }

    std::map<std::string, std::vector<LumvFsDirent *>> m_dirs;
    std::set<std::string> m_lost;
    std::map<std::string, LumvCommit *> m_commits;
};

/* "A a.txt", "R old -> new" ... for each entry, in list order. */
inline std::vector<std::string> summary (GList *results)
{
    std::vector<std::string> out;
    for (GList *p = results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        std::string s = std::string (1, de->status) + " " + de->name;
        if (de->new_name)
            s += std::string (" -> ") + de->new_name;
        out.push_back (s);
    }
    return out;
}

inline void free_results (GList *&results)
{
    g_list_free_full (results, (GDestroyNotify)diff_entry_free);
    results = NULL;
}

} // namespace difftest

#endif
