// The atomic file writer: its lifecycle, every disk fault on the way, and
// what a power cut at any point can leave on the disk.
#include "atomic-file.h"
#include "fileops.h"
#include "fs-layer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class AtomicFile : public ::testing::Test {
protected:
    std::string p (const std::string &rel) const { return dir.join (rel); }

    /* The names in folder `rel`. */
    std::set<std::string> names (const std::string &rel) const
    {
        std::set<std::string> out;
        auto add = [] (const char *, const LumvDirEntry *e, void *data, gboolean *) -> int {
            static_cast<std::set<std::string> *> (data)->insert (e->name);
            return 0;
        };
        traverse_directory (p (rel).c_str (), add, &out);
        return out;
    }
    tvtest::TempDir dir;
};

LumvAtomicFileOptions options (int mode, unsigned flush, int temp = LUMV_AF_TEMP_HIDDEN)
{
    LumvAtomicFileOptions o;
    memset (&o, 0, sizeof (o));
    o.mode = mode;
    o.flush = flush;
    o.temp = temp;
    return o;
}

TEST_F (AtomicFile, ReplaceWritesWholeFiles)
{
    LumvFs *fs = lumv_fs_real ();
    const std::string f = p ("conf/settings");
    ASSERT_EQ (mkdir (p ("conf").c_str (), 0700), 0);
    LumvAtomicFileOptions owner = options (0, LUMV_AF_FLUSH_ALL);
    ASSERT_EQ (lumv_atomic_file_replace (fs, f.c_str (), "first", 5, &owner), 0);
    EXPECT_EQ (dir.read ("conf/settings"), "first");
    struct stat st;
    ASSERT_EQ (stat (f.c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u) << "owner-only unless asked";

    LumvAtomicFileOptions shared = options (0644, 0);
    ASSERT_EQ (lumv_atomic_file_replace (fs, f.c_str (), "second, longer", 14, &shared), 0);
    EXPECT_EQ (dir.read ("conf/settings"), "second, longer");
    ASSERT_EQ (stat (f.c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0644u);
    EXPECT_EQ (lumv_atomic_file_replace (fs, f.c_str (), NULL, 0, &shared), 0);
    EXPECT_EQ (dir.read ("conf/settings"), "");
    EXPECT_EQ (names ("conf"), std::set<std::string>{"settings"}) << "no temporary file stays";

    // A link at the target is replaced, its target left alone.
    dir.write ("elsewhere", "keep");
    ASSERT_EQ (symlink (p ("elsewhere").c_str (), p ("conf/link").c_str ()), 0);
    ASSERT_EQ (lumv_atomic_file_replace (fs, p ("conf/link").c_str (), "x", 1, NULL), 0);
    EXPECT_EQ (dir.read ("elsewhere"), "keep");
    LumvStat lst;
    ASSERT_EQ (lumv_stat (p ("conf/link").c_str (), &lst), 0);
    EXPECT_EQ (lst.st_mode, (mode_t)S_IFREG);

    EXPECT_EQ (lumv_atomic_file_replace (fs, p ("nofolder/f").c_str (), "x", 1, NULL), -1);
    EXPECT_FALSE (lumv_file_exists (p ("nofolder").c_str ()));
}

TEST_F (AtomicFile, TheTargetChangesOnlyAtTheCommit)
{
    LumvFs *fs = lumv_fs_real ();
    dir.write ("f", "old");
    LumvAtomicFileOptions o = options (0644, 0, LUMV_AF_TEMP_SUFFIX);
    o.suffix = "~";
    o.stream = "user.file-id";
    o.stream_data = "id";
    o.stream_len = 2;

    // Rolled back: as if nothing happened.
    LumvAtomicFile *af = lumv_atomic_file_hold (fs, p ("f").c_str (), &o);
    ASSERT_NE (af, nullptr);
    ASSERT_EQ (lumv_atomic_file_write (af, "new", 3), 0);
    EXPECT_EQ (dir.read ("f"), "old");
    lumv_atomic_file_rollback (af);
    EXPECT_EQ (names (""), std::set<std::string>{"f"});

    // Kept, then resumed from its first byte: the temporary file carries
    // its stream until the commit takes it away.
    af = lumv_atomic_file_hold (fs, p ("f").c_str (), &o);
    ASSERT_EQ (lumv_atomic_file_write (af, "nXXXX", 5), 0);
    lumv_atomic_file_keep (af);
    EXPECT_EQ (dir.read ("f~"), "nXXXX");
    char buf[8];
    bool streams = read_alternate_data_stream (p ("f~").c_str (), "user.file-id", buf, 8) == 2;
    o.resume = TRUE;
    o.resume_offset = 1;
    af = lumv_atomic_file_hold (fs, p ("f").c_str (), &o);
    ASSERT_NE (af, nullptr);
    ASSERT_EQ (lumv_atomic_file_write (af, "ew", 2), 0);
    ASSERT_EQ (lumv_atomic_file_commit (af), 0);
    EXPECT_EQ (dir.read ("f"), "new");
    EXPECT_FALSE (lumv_file_exists (p ("f~").c_str ()));
    if (streams) {
        EXPECT_EQ (read_alternate_data_stream (p ("f").c_str (), "user.file-id", buf, 8), -1);
    }

    // Under another name: never over what is there.
    dir.write ("taken", "mine");
    o.resume = FALSE;
    af = lumv_atomic_file_hold (fs, p ("f").c_str (), &o);
    ASSERT_EQ (lumv_atomic_file_write (af, "copy", 4), 0);
    EXPECT_EQ (lumv_atomic_file_commit_as (af, p ("taken").c_str ()), -1);
    EXPECT_EQ (errno, EEXIST);
    EXPECT_EQ (dir.read ("taken"), "mine");
    ASSERT_EQ (lumv_atomic_file_commit_as (af, p ("copy").c_str ()), 0);
    EXPECT_EQ (dir.read ("copy"), "copy");
    EXPECT_EQ (names (""), (std::set<std::string>{"copy", "f", "taken"}));
}

// Fails each call of a whole replacement in turn, with each errno: the
// target keeps its old content unless the failing call came after the
// rename (the flush of the folder: then the new content is whole, but the
// failure is reported all the same), and no temporary file stays.
TEST_F (AtomicFile, EveryDiskFaultLeavesTheOldOrTheNewFile)
{
    const std::string target = p ("data/file");
    dir.write ("data/file", "old content");
    const std::string fresh (100000, 'n');
    LumvAtomicFileOptions o = options (0, LUMV_AF_FLUSH_ALL);

    LumvFs *rec = lumv_fs_recording_new (lumv_fs_real (), FALSE);
    ASSERT_EQ (lumv_atomic_file_replace (rec, target.c_str (), fresh.data (), fresh.size (), &o),
               0);
    GPtrArray *calls = lumv_fs_recording_calls (rec);
    const int n_calls = (int)calls->len;
    g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
    g_ptr_array_free (calls, TRUE);
    lumv_fs_free (rec);
    ASSERT_GT (n_calls, 6);

    for (int err : {ENOSPC, EIO, EROFS, EACCES}) {
        for (int nth = 1; nth <= n_calls; nth++) {
            dir.write ("data/file", "old content");
            LumvFs *fs = lumv_fs_fault_new (lumv_fs_real ());
            lumv_fs_fault_fail (fs, 0, nullptr, nth, 1, err);
            int rc =
                lumv_atomic_file_replace (fs, target.c_str (), fresh.data (), fresh.size (), &o);
            lumv_fs_free (fs);
            std::string now = dir.read ("data/file");
            EXPECT_TRUE (now == "old content" || now == fresh) << err << " at call " << nth;
            if (rc == 0) {
                EXPECT_EQ (now, fresh) << err << " at call " << nth;
            }
            EXPECT_EQ (names ("data"), std::set<std::string>{"file"}) << err << " at call " << nth;
        }
    }
}

/* ---- Power cuts ----
 *
 * A model of what the disk holds after a power cut. The writer's calls are
 * recorded; each call that changed the disk is one step. A step reaches
 * the disk for sure once a later flush covered it: a flush of the file
 * covers the file's bytes, a flush of a folder the names in it, a flush of
 * the whole file system everything. Of the steps not covered yet, any
 * number may have reached the disk, in any order: the states are every
 * subset of them applied over the covered ones (the uncovered steps touch
 * different things, or, for the bytes of one file, different places, so
 * their order does not change the outcome). */
struct Step {
    enum Kind { CREATE, WRITE, TRUNCATE, RENAME, UNLINK, FLUSH_FILE, FLUSH_DIR, FLUSH_ALL } kind;
    std::string path, path2; /* names; for FLUSH_DIR the folder */
    int inode = -1;          /* the file of CREATE, WRITE, TRUNCATE, FLUSH_FILE */
    gint64 offset = 0;
    std::string data;
};

std::string folder_of (const std::string &path)
{
    return path.substr (0, path.rfind ('/'));
}

struct Disk {
    std::map<std::string, int> names;    /* path -> file */
    std::map<int, std::string> contents; /* file -> bytes */

    void apply (const Step &s)
    {
        switch (s.kind) {
        case Step::CREATE:
            names[s.path] = s.inode;
            contents[s.inode] = "";
            break;
        case Step::WRITE: {
            std::string &c = contents[s.inode];
            if (c.size () < (size_t)s.offset + s.data.size ())
                c.resize ((size_t)s.offset + s.data.size (), '\0');
            c.replace ((size_t)s.offset, s.data.size (), s.data);
            break;
        }
        case Step::TRUNCATE:
            contents[s.inode].resize ((size_t)s.offset, '\0');
            break;
        case Step::RENAME:
            if (names.count (s.path)) {
                names[s.path2] = names[s.path];
                names.erase (s.path);
            }
            break;
        case Step::UNLINK:
            names.erase (s.path);
            break;
        default:
            break;
        }
    }
};

/* The steps of the recorded calls, with each descriptor's file resolved
 * as the calls ran. `initial` holds the files there before. */
std::vector<Step> steps_of (GPtrArray *calls, const Disk &initial)
{
    std::vector<Step> steps;
    Disk live = initial;
    std::map<int, int> fd_inode;       /* descriptor -> file */
    std::map<int, std::string> fd_dir; /* descriptor -> folder */
    int next_inode = 1000;
    for (guint i = 0; i < calls->len; i++) {
        const LumvFsCall *c = (const LumvFsCall *)calls->pdata[i];
        if (c->result < 0)
            continue;
        Step s;
        size_t before = steps.size ();
        switch (c->op) {
        case LUMV_FS_OP_OPEN:
            if (c->flags & O_DIRECTORY) {
                fd_dir[c->fd] = c->path;
            } else if ((c->flags & O_CREAT) && !live.names.count (c->path)) {
                s.kind = Step::CREATE;
                s.path = c->path;
                s.inode = next_inode++;
                fd_inode[c->fd] = s.inode;
                steps.push_back (s);
            } else if (live.names.count (c->path)) {
                fd_inode[c->fd] = live.names[c->path];
            }
            break;
        case LUMV_FS_OP_WRITE:
            s.kind = Step::WRITE;
            s.inode = fd_inode[c->fd];
            s.offset = c->offset;
            s.data.assign ((const char *)g_bytes_get_data (c->data, nullptr),
                           g_bytes_get_size (c->data));
            steps.push_back (s);
            break;
        case LUMV_FS_OP_TRUNCATE:
            s.kind = Step::TRUNCATE;
            s.inode = fd_inode[c->fd];
            s.offset = c->offset;
            steps.push_back (s);
            break;
        case LUMV_FS_OP_RENAME:
            s.kind = Step::RENAME;
            s.path = c->path;
            s.path2 = c->path2;
            steps.push_back (s);
            break;
        case LUMV_FS_OP_UNLINK:
            s.kind = Step::UNLINK;
            s.path = c->path;
            steps.push_back (s);
            break;
        case LUMV_FS_OP_FLUSH:
            if (fd_dir.count (c->fd)) {
                s.kind = Step::FLUSH_DIR;
                s.path = fd_dir[c->fd];
            } else {
                s.kind = Step::FLUSH_FILE;
                s.inode = fd_inode[c->fd];
            }
            steps.push_back (s);
            break;
        case LUMV_FS_OP_FLUSH_ALL:
            s.kind = Step::FLUSH_ALL;
            steps.push_back (s);
            break;
        default:
            break;
        }
        if (steps.size () > before)
            live.apply (steps.back ());
    }
    return steps;
}

bool covers (const Step &flush, const Step &s)
{
    bool names = s.kind == Step::CREATE || s.kind == Step::RENAME || s.kind == Step::UNLINK;
    bool bytes = s.kind == Step::WRITE || s.kind == Step::TRUNCATE;
    switch (flush.kind) {
    case Step::FLUSH_ALL:
        return true;
    case Step::FLUSH_FILE:
        return bytes && s.inode == flush.inode;
    case Step::FLUSH_DIR:
        return names && folder_of (s.path) == flush.path &&
               (s.kind != Step::RENAME || folder_of (s.path2) == flush.path);
    default:
        return false;
    }
}

/* Every state a power cut can leave; `check` gets each and answers
 * whether it is acceptable. The number of unacceptable states. */
int count_bad_states (const std::vector<Step> &steps, const Disk &initial,
                      const std::function<bool (const Disk &)> &check)
{
    int bad = 0;
    for (size_t cut = 0; cut <= steps.size (); cut++) {
        std::vector<bool> sure (cut, false);
        for (size_t i = 0; i < cut; i++)
            for (size_t j = i + 1; j < cut && !sure[i]; j++)
                sure[i] = covers (steps[j], steps[i]);
        std::vector<size_t> open;
        for (size_t i = 0; i < cut; i++)
            if (!sure[i] && steps[i].kind < Step::FLUSH_FILE)
                open.push_back (i);
        EXPECT_LT (open.size (), 16u);
        for (unsigned mask = 0; mask < (1u << open.size ()); mask++) {
            std::vector<bool> in = sure;
            for (size_t k = 0; k < open.size (); k++)
                if (mask & (1u << k))
                    in[open[k]] = true;
            Disk disk = initial;
            for (size_t i = 0; i < cut; i++)
                if (in[i])
                    disk.apply (steps[i]);
            if (!check (disk))
                bad++;
        }
    }
    return bad;
}

TEST_F (AtomicFile, APowerCutLeavesTheOldOrTheNewContent)
{
    const std::string target = p ("file");
    const std::string old_content = "the old content";
    const std::string new_content (3 * 65536 + 7, 'N');

    /* Each way of writing, recorded, with the number of bad states the
     * model must find: a flush before the rename, a flush of the whole
     * file system before the rename (the stores and the checkout), and,
     * to show that the model sees the fault, no flush at all. */
    struct Way {
        const char *what;
        unsigned flush;
        bool flush_all_first;
        bool expect_bad;
    } ways[] = {
        {"flush of the file", LUMV_AF_FLUSH_ALL, false, false},
        {"flush of the file system", 0, true, false},
        {"no flush", 0, false, true},
    };
    for (const Way &way : ways) {
        dir.write ("file", old_content);
        LumvFs *rec = lumv_fs_recording_new (lumv_fs_real (), TRUE);
        LumvAtomicFileOptions o = options (0, way.flush);
        LumvAtomicFile *af = lumv_atomic_file_hold (rec, target.c_str (), &o);
        ASSERT_NE (af, nullptr);
        // In pieces, as the writers write.
        for (size_t off = 0; off < new_content.size (); off += 65536)
            ASSERT_EQ (lumv_atomic_file_write (af, new_content.data () + off,
                                               MIN ((size_t)65536, new_content.size () - off)),
                       0);
        ASSERT_EQ (lumv_atomic_file_close (af), 0);
        if (way.flush_all_first) {
            ASSERT_EQ (lumv_fs_flush_all (rec, dir.path ().c_str ()), 0);
        }
        ASSERT_EQ (lumv_atomic_file_commit (af), 0);
        ASSERT_EQ (dir.read ("file"), new_content);

        Disk initial;
        initial.names[target] = 1;
        initial.contents[1] = old_content;
        GPtrArray *calls = lumv_fs_recording_calls (rec);
        std::vector<Step> steps = steps_of (calls, initial);
        g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
        g_ptr_array_free (calls, TRUE);
        lumv_fs_free (rec);

        int bad = count_bad_states (steps, initial, [&] (const Disk &disk) {
            auto it = disk.names.find (target);
            if (it == disk.names.end ())
                return false;
            const std::string &c = disk.contents.at (it->second);
            return c == old_content || c == new_content;
        });
        if (way.expect_bad) {
            EXPECT_GT (bad, 0) << way.what;
        } else {
            EXPECT_EQ (bad, 0) << way.what;
        }
    }
}

} // namespace
