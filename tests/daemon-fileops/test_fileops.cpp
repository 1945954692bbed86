/*
 * Tests the file helpers in fileops.h against a temporary folder: stat, open and create, read and
 * write, seek, rename, unlink, making folders, file times, streams kept as extended attributes,
 * and a one-level directory walk. The fixture's p() turns a relative name into a path under that
 * folder. Throughout, the tests expect the helpers to act on a link itself rather than on its
 * target, and to report failure as -1 with errno set.
 */
#include "fileops.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class FileOps : public ::testing::Test {
protected:
    std::string p (const std::string &rel) const { return dir.join (rel); }
    tvtest::TempDir dir;
};

// LumvStat keeps only the type bits of the mode, the size, whole-second times and the file number.
// The 0755 permissions and the nanosecond parts of both times read back as type only and whole
// seconds, and st_nlink stays 0.
TEST_F (FileOps, StatReportsOnlyTypeTimesAndFileNumber)
{
    dir.write ("f", "12345");
    ASSERT_EQ (chmod (p ("f").c_str (), 0755), 0);
    ASSERT_EQ (mkdir (p ("d").c_str (), 0700), 0);
    // Access time comes first and modification time second, in the order utimensat takes them.
    struct timespec t[2] = {{1000000000, 500}, {1234567890, 999999999}};
    ASSERT_EQ (utimensat (AT_FDCWD, p ("f").c_str (), t, 0), 0);

    LumvStat st;
    ASSERT_EQ (lumv_stat (p ("f").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode, (mode_t)S_IFREG);
    EXPECT_EQ (st.st_size, 5);
    EXPECT_EQ (st.st_mtime, 1234567890);
    EXPECT_EQ (st.st_atime, 1000000000);
    EXPECT_EQ (st.st_mtim.tv_nsec, 0);
    // The test never sets ctime; it only has to be filled in.
    EXPECT_NE (st.st_ctime, 0);
    struct stat real;
    ASSERT_EQ (lstat (p ("f").c_str (), &real), 0);
    EXPECT_EQ (st.st_ino, real.st_ino) << "the file number tells a file from one moved over it";
    EXPECT_EQ (st.st_nlink, 0u);

    ASSERT_EQ (lumv_stat (p ("d").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode, (mode_t)S_IFDIR);
    EXPECT_EQ (st.st_size, 0);

    // lumv_fstat on an open descriptor gives the same reduced view as lumv_stat on the path.
    int fd = open (p ("f").c_str (), O_RDONLY);
    ASSERT_GE (fd, 0);
    LumvStat fst;
    ASSERT_EQ (lumv_fstat (fd, &fst), 0);
    close (fd);
    EXPECT_EQ (fst.st_mode, (mode_t)S_IFREG);
    EXPECT_EQ (fst.st_size, 5);
    EXPECT_EQ (fst.st_mtime, 1234567890);

    errno = 0;
    EXPECT_EQ (lumv_stat (p ("missing").c_str (), &st), -1);
    EXPECT_EQ (errno, ENOENT);
}

// Links to a file, to a folder and to nothing, and a fifo, all stat as neither a regular file nor
// a folder, with size 0. They still count as existing, so the dangling link exists while its
// target does not.
TEST_F (FileOps, LinksAndSpecialFilesAreNeitherAndNotFollowed)
{
    dir.write ("target", "content");
    ASSERT_EQ (mkdir (p ("tdir").c_str (), 0755), 0);
    ASSERT_EQ (symlink (p ("target").c_str (), p ("flink").c_str ()), 0);
    ASSERT_EQ (symlink (p ("tdir").c_str (), p ("dlink").c_str ()), 0);
    ASSERT_EQ (symlink (p ("nowhere").c_str (), p ("dangling").c_str ()), 0);
    ASSERT_EQ (mkfifo (p ("fifo").c_str (), 0644), 0);

    for (const char *name : {"flink", "dlink", "dangling", "fifo"}) {
        LumvStat st;
        ASSERT_EQ (lumv_stat (p (name).c_str (), &st), 0) << name;
        EXPECT_FALSE (S_ISREG (st.st_mode)) << name;
        EXPECT_FALSE (S_ISDIR (st.st_mode)) << name;
        EXPECT_EQ (st.st_size, 0) << name;
        EXPECT_TRUE (lumv_file_exists (p (name).c_str ())) << name;
    }
    EXPECT_FALSE (lumv_file_exists (p ("nowhere").c_str ()));

    // Opening goes neither through a link nor into a fifo (which would block).
    errno = 0;
    EXPECT_EQ (lumv_open_file (p ("flink").c_str (), O_RDONLY), -1);
    EXPECT_EQ (errno, ELOOP);
    errno = 0;
    EXPECT_EQ (lumv_open_file (p ("fifo").c_str (), O_RDONLY), -1);
    EXPECT_EQ (errno, EACCES);
    errno = 0;
    EXPECT_EQ (lumv_open_file (p ("tdir").c_str (), O_RDONLY), -1);
    EXPECT_EQ (errno, EISDIR);
    // Creating over a link fails, and the target keeps the content it had.
    EXPECT_EQ (lumv_create_file (p ("flink").c_str (), O_WRONLY), -1);
    EXPECT_EQ (dir.read ("target"), "content");
}

TEST_F (FileOps, CreateOpenReadWriteSeek)
{
    // Asking for writing gives read-write access.
    int fd = lumv_create_file (p ("f").c_str (), O_WRONLY);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (lumv_writen (fd, "hello world", 11), 11);
    EXPECT_EQ (lumv_lseek (fd, 0, SEEK_SET), 0);
    char buf[64];
    EXPECT_EQ (lumv_readn (fd, buf, sizeof (buf)), 11);
    EXPECT_EQ (std::string (buf, 11), "hello world");
    // Offsets past 4 GiB need the 64-bit seek.
    const gint64 far = (gint64)5 << 30;
    EXPECT_EQ (lumv_lseek (fd, far, SEEK_SET), far);
    close (fd);

    // Creating truncates.
    fd = lumv_create_file (p ("f").c_str (), O_RDWR);
    ASSERT_GE (fd, 0);
    close (fd);
    EXPECT_EQ (dir.read ("f"), "");

    // Read-only without a write flag.
    dir.write ("g", "abc");
    fd = lumv_open_file (p ("g").c_str (), O_RDONLY);
    ASSERT_GE (fd, 0);
    // Writing to a descriptor opened read-only fails with -1.
    EXPECT_EQ (lumv_writen (fd, "x", 1), -1);
    EXPECT_EQ (lumv_readn (fd, buf, 2), 2);
    // After the first 2 bytes of abc only 1 is left, so readn returns that short count instead of
    // failing.
    EXPECT_EQ (lumv_readn (fd, buf, 10), 1);
    close (fd);

    errno = 0;
    EXPECT_EQ (lumv_open_file (p ("missing").c_str (), O_RDWR), -1);
    EXPECT_EQ (errno, ENOENT);
}

TEST_F (FileOps, RenameReplacesAndUnlinkReportsMissing)
{
    dir.write ("a", "new");
    dir.write ("b", "old");
    ASSERT_EQ (lumv_rename (p ("a").c_str (), p ("b").c_str ()), 0);
    EXPECT_EQ (dir.read ("b"), "new");
    EXPECT_FALSE (lumv_file_exists (p ("a").c_str ()));

    // A link is moved as itself.
    ASSERT_EQ (symlink (p ("b").c_str (), p ("l").c_str ()), 0);
    // Moving the link leaves its target b untouched.
    ASSERT_EQ (lumv_rename (p ("l").c_str (), p ("l2").c_str ()), 0);
    EXPECT_EQ (dir.read ("b"), "new");

    errno = 0;
    EXPECT_EQ (lumv_rename (p ("missing").c_str (), p ("b").c_str ()), -1);
    EXPECT_EQ (errno, ENOENT);

    ASSERT_EQ (lumv_unlink (p ("b").c_str ()), 0);
    errno = 0;
    // A second unlink of the same name fails with ENOENT.
    EXPECT_EQ (lumv_unlink (p ("b").c_str ()), -1);
    EXPECT_EQ (errno, ENOENT);
}

// lumv_mkdir fails with EEXIST on an existing folder. mkdir_with_parents makes each missing level,
// accepts trailing and doubled slashes, and succeeds when the folder already exists. It fails when
// a level is a file. mkdir_with_parents_mode gives its mode to the parents it makes as well as to
// the last folder.
TEST_F (FileOps, Folders)
{
    ASSERT_EQ (lumv_mkdir (p ("one").c_str ()), 0);
    errno = 0;
    EXPECT_EQ (lumv_mkdir (p ("one").c_str ()), -1);
    EXPECT_EQ (errno, EEXIST);

    EXPECT_EQ (mkdir_with_parents (p ("a/b/c//").c_str ()), 0);
    LumvStat st;
    ASSERT_EQ (lumv_stat (p ("a/b/c").c_str (), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    EXPECT_EQ (mkdir_with_parents (p ("a/b/c").c_str ()), 0);

    dir.write ("file", "x");
    EXPECT_EQ (mkdir_with_parents (p ("file").c_str ()), -1);
    EXPECT_EQ (mkdir_with_parents (p ("file/sub").c_str ()), -1);

    ASSERT_EQ (mkdir_with_parents_mode (p ("private/inner").c_str (), 0700), 0);
    struct stat raw;
    ASSERT_EQ (stat (p ("private/inner").c_str (), &raw), 0);
    EXPECT_EQ (raw.st_mode & 0777, 0700u);
    ASSERT_EQ (stat (p ("private").c_str (), &raw), 0);
    EXPECT_EQ (raw.st_mode & 0777, 0700u);
}

// The access time set to 1111111111 survives setting the modification time, on a file as well as
// on a folder.
TEST_F (FileOps, SetFileTimeChangesOnlyTheModificationTime)
{
    dir.write ("f", "x");
    ASSERT_EQ (mkdir (p ("d").c_str (), 0755), 0);
    struct timespec t[2] = {{1111111111, 0}, {1222222222, 0}};
    ASSERT_EQ (utimensat (AT_FDCWD, p ("f").c_str (), t, 0), 0);

    ASSERT_EQ (lumv_set_file_time (p ("f").c_str (), 1600000000), 0);
    ASSERT_EQ (lumv_set_file_time (p ("d").c_str (), 1500000000), 0);
    LumvStat st;
    ASSERT_EQ (lumv_stat (p ("f").c_str (), &st), 0);
    EXPECT_EQ (st.st_mtime, 1600000000);
    EXPECT_EQ (st.st_atime, 1111111111);
    ASSERT_EQ (lumv_stat (p ("d").c_str (), &st), 0);
    EXPECT_EQ (st.st_mtime, 1500000000);

    EXPECT_EQ (lumv_set_file_time (p ("missing").c_str (), 1), -1);
}

// Streams are stored as extended attributes on the file itself. A name that already starts with
// user. is kept as it is, and other names get that prefix. A write replaces the whole value, and
// the file's content stays data throughout.
TEST_F (FileOps, StreamsAreUserAttributes)
{
    dir.write ("f", "data");
    const std::string f = p ("f");
    // sizeof(id) counts the terminating NUL, so 41 bytes are stored and read back as a C string.
    const char id[] = "0123456789abcdef0123456789abcdef01234567";
    ASSERT_EQ (write_alternate_data_stream (f.c_str (), "user.file-id", id, sizeof (id)), 0);

    char buf[100];
    EXPECT_EQ (read_alternate_data_stream (f.c_str (), "user.file-id", buf, sizeof (buf)), 41);
    EXPECT_STREQ (buf, id);
    // A short buffer gets the start of the stream.
    EXPECT_EQ (read_alternate_data_stream (f.c_str (), "user.file-id", buf, 10), 10);
    EXPECT_EQ (std::string (buf, 10), "0123456789");
    // The attribute carries the stream's name.
    EXPECT_EQ (getxattr (f.c_str (), "user.file-id", NULL, 0), 41);

    // Other names go into the user namespace; writing replaces the whole value.
    ASSERT_EQ (write_alternate_data_stream (f.c_str (), "note", "longer value", 12), 0);
    ASSERT_EQ (write_alternate_data_stream (f.c_str (), "note", "short", 5), 0);
    EXPECT_EQ (getxattr (f.c_str (), "user.note", buf, sizeof (buf)), 5);

    ASSERT_EQ (remove_alternate_data_stream (f.c_str (), "user.file-id"), 0);
    errno = 0;
    EXPECT_EQ (read_alternate_data_stream (f.c_str (), "user.file-id", buf, sizeof (buf)), -1);
    EXPECT_EQ (errno, ENOENT);
    errno = 0;
    EXPECT_EQ (remove_alternate_data_stream (f.c_str (), "user.file-id"), -1);
    EXPECT_EQ (errno, ENOENT);
    errno = 0;
    EXPECT_EQ (read_alternate_data_stream (p ("missing").c_str (), "note", buf, sizeof (buf)), -1);
    EXPECT_EQ (errno, ENOENT);
    EXPECT_EQ (dir.read ("f"), "data");

    // Through a link nothing reaches the target.
    ASSERT_EQ (symlink (f.c_str (), p ("l").c_str ()), 0);
    // Through a link the write fails, and the target gets no user.other attribute.
    EXPECT_EQ (write_alternate_data_stream (p ("l").c_str (), "other", "x", 1), -1);
    EXPECT_EQ (getxattr (f.c_str (), "user.other", NULL, 0), -1);
    EXPECT_EQ (read_alternate_data_stream (p ("l").c_str (), "note", buf, sizeof (buf)), -1);
}

// State for record_entry: the names and modes seen in order, the folder path last passed in, and
// 1-based counts at which to stop or fail, where 0 turns either off.
struct Visit {
    std::vector<std::string> names;
    std::vector<mode_t> modes;
    size_t stop_after = 0;
    size_t fail_at = 0;
    std::string folder;
};

// Callback for traverse_directory: records each entry, then returns -1 once fail_at entries are
// seen, or sets *stop at stop_after. It expects *stop to come in FALSE on every call.
int record_entry (const char *dir_path, const LumvDirEntry *entry, void *data, gboolean *stop)
{
    auto *v = static_cast<Visit *> (data);
    EXPECT_FALSE (*stop);
    v->folder = dir_path;
    v->names.push_back (entry->name);
    LumvStat st;
    // Takes the mode from the entry itself; (mode_t)-1 marks a conversion that failed.
    v->modes.push_back (lumv_stat_from_find_data (entry, &st) == 0 ? st.st_mode : (mode_t)-1);
    if (v->fail_at && v->names.size () == v->fail_at)
        return -1;
    if (v->stop_after && v->names.size () == v->stop_after)
        *stop = TRUE;
    return 0;
}

// The walk lists only the direct entries of top, in name order, without going into sub. It returns
// the number of entries visited, or the count reached when the callback stops it. It returns -1
// when the callback fails, when the folder is missing, or when the path is a link to a folder.
TEST_F (FileOps, TraverseCountsStopsAndFails)
{
    ASSERT_EQ (mkdir (p ("empty").c_str (), 0755), 0);
    Visit v;
    EXPECT_EQ (traverse_directory (p ("empty").c_str (), record_entry, &v), 0);
    EXPECT_TRUE (v.names.empty ());

    dir.write ("top/b.txt", "bb");
    dir.write ("top/a.txt", "a");
    dir.write ("top/sub/x", "x");
    // A relative target, resolved against top.
    ASSERT_EQ (symlink ("a.txt", p ("top/link").c_str ()), 0);
    const std::string top = p ("top");

    Visit all;
    EXPECT_EQ (traverse_directory (top.c_str (), record_entry, &all), 4);
    EXPECT_EQ (all.names, (std::vector<std::string>{"a.txt", "b.txt", "link", "sub"}));
    // The link reads as mode 0, neither a file nor a folder.
    EXPECT_EQ (all.modes, (std::vector<mode_t>{S_IFREG, S_IFREG, 0, S_IFDIR}));
    EXPECT_EQ (all.folder, top);

    Visit stopped;
    stopped.stop_after = 2;
    EXPECT_EQ (traverse_directory (top.c_str (), record_entry, &stopped), 2);
    EXPECT_EQ (stopped.names.size (), 2u);

    Visit failed;
    failed.fail_at = 3;
    EXPECT_EQ (traverse_directory (top.c_str (), record_entry, &failed), -1);
    EXPECT_EQ (failed.names.size (), 3u);

    Visit none;
    EXPECT_EQ (traverse_directory (p ("missing").c_str (), record_entry, &none), -1);
    ASSERT_EQ (symlink (top.c_str (), p ("toplink").c_str ()), 0);
    // A link to a folder is not walked, and nothing reaches the callback.
    EXPECT_EQ (traverse_directory (p ("toplink").c_str (), record_entry, &none), -1);
    EXPECT_TRUE (none.names.empty ());
}

} // namespace
