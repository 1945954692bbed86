// Read-only marks on disk: set, replace, remove, recursion, and paths that
// must not leave the folder they are resolved in.
#include "path-perm.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

namespace {

// lstat reports a symlink's own mode, not its target's; on failure 07777 is returned, which no
// test expects, so a missing path fails the comparison.
mode_t mode_of (const std::string &path)
{
    struct stat st;
    if (lstat (path.c_str (), &st) < 0)
        return 07777;
    return st.st_mode & 07777;
}

class PathPerm : public ::testing::Test {
protected:
    // Writes the file, then sets its mode exactly, so umask does not affect the starting bits.
    std::string file (const std::string &rel, mode_t mode)
    {
        dir.write (rel, "data");
        std::string p = dir.join (rel);
        chmod (p.c_str (), mode);
        return p;
    }

    tvtest::TempDir dir;
};

TEST_F (PathPerm, MarksReplaceEachOtherAndGiveBackTheFirstBits)
{
    struct Row {
        const char *name;
        mode_t original;
        int first, second;
        mode_t after_first, after_second;
    };
    // A mark replaces the previous one, and unset restores the bits held before the first mark.
    // Traces: RO takes write bits away (0664 to 0444, 0640 to 0440); RW on 0444 adds only owner
    // write (0644); RO on 0555 changes nothing. In every row unset gives back the original and get
    // then returns 0.
    const Row rows[] = {
        {"read-only twice", 0664, LUMV_PATH_PERM_RO, LUMV_PATH_PERM_RO, 0444, 0444},
        {"read-only then read-write", 0640, LUMV_PATH_PERM_RO, LUMV_PATH_PERM_RW, 0440, 0640},
        {"read-write on a read-only file", 0444, LUMV_PATH_PERM_RW, LUMV_PATH_PERM_RO, 0644, 0444},
        {"owner without write", 0555, LUMV_PATH_PERM_RO, LUMV_PATH_PERM_RO, 0555, 0555},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        // The row index keeps each row's file name unique.
        std::string p = file (std::string ("f-") + std::to_string (&r - rows), r.original);
        ASSERT_EQ (lumv_set_path_permission (p.c_str (), r.first, FALSE), 0);
        EXPECT_EQ (mode_of (p), r.after_first);
        EXPECT_EQ (lumv_get_path_permission (p.c_str ()), r.first);
        ASSERT_EQ (lumv_set_path_permission (p.c_str (), r.second, FALSE), 0);
        EXPECT_EQ (mode_of (p), r.after_second);
        EXPECT_EQ (lumv_get_path_permission (p.c_str ()), r.second);
        ASSERT_EQ (lumv_unset_path_permission (p.c_str (), FALSE), 0);
        EXPECT_EQ (mode_of (p), r.original);
        EXPECT_EQ (lumv_get_path_permission (p.c_str ()), 0);
        /* Nothing left to remove: nothing changes. */
        ASSERT_EQ (lumv_unset_path_permission (p.c_str (), FALSE), 0);
        EXPECT_EQ (mode_of (p), r.original);
    }
}

TEST_F (PathPerm, AnotherProgramsAttributeIsNotAMark)
{
    std::string p = file ("f", 0644);
    const char junk[] = "something else entirely";
    // An attribute under the mark's name but with unrecognised content is not read as a mark: get
    // returns 0 and unset leaves 0644. The ASSERT needs a filesystem with user xattrs.
    ASSERT_EQ (setxattr (p.c_str (), "user.lumivar.perm", junk, sizeof (junk), 0), 0);
    EXPECT_EQ (lumv_get_path_permission (p.c_str ()), 0);
    ASSERT_EQ (lumv_unset_path_permission (p.c_str (), FALSE), 0);
    EXPECT_EQ (mode_of (p), 0644u);
}

TEST_F (PathPerm, RefusedValuesAndMissingFiles)
{
    std::string p = file ("f", 0644);
    // 0 and 3 are refused with -1, and the mode is left unchanged.
    for (int perm : {0, 3}) {
        EXPECT_EQ (lumv_set_path_permission (p.c_str (), perm, FALSE), -1) << perm;
        EXPECT_EQ (mode_of (p), 0644u);
    }
    // A missing file fails with errno ENOENT, and asking about it returns 0.
    EXPECT_EQ (lumv_set_path_permission (dir.join ("missing").c_str (), LUMV_PATH_PERM_RO, FALSE),
               -1);
    EXPECT_EQ (errno, ENOENT);
    EXPECT_EQ (lumv_get_path_permission (dir.join ("missing").c_str ()), 0);
}

TEST_F (PathPerm, RecursionMarksTheTreeButNeverFollowsLinks)
{
    std::string outside = file ("outside.txt", 0644);
    g_mkdir_with_parents (dir.join ("tree/sub").c_str (), 0755);
    std::string a = file ("tree/a.txt", 0644);
    std::string b = file ("tree/sub/b.txt", 0600);
    ASSERT_EQ (symlink (outside.c_str (), dir.join ("tree/link").c_str ()), 0);
    ASSERT_EQ (mkfifo (dir.join ("tree/fifo").c_str (), 0644), 0);

    // Without recursion only the folder is marked: 0755 becomes 0555.
    ASSERT_EQ (lumv_set_path_permission (dir.join ("tree").c_str (), LUMV_PATH_PERM_RO, FALSE), 0);
    EXPECT_EQ (mode_of (dir.join ("tree")), 0555u);
    EXPECT_EQ (mode_of (a), 0644u) << "not recursive: the children keep their rights";
    ASSERT_EQ (lumv_unset_path_permission (dir.join ("tree").c_str (), FALSE), 0);

    // Recursive marking reaches sub (0555), a (0444) and b (0600 to 0400), but the symlink is not
    // followed, so outside keeps 0644, and the fifo is left at 0644.
    ASSERT_EQ (lumv_set_path_permission (dir.join ("tree").c_str (), LUMV_PATH_PERM_RO, TRUE), 0);
    EXPECT_EQ (mode_of (dir.join ("tree")), 0555u);
    EXPECT_EQ (mode_of (dir.join ("tree/sub")), 0555u);
    EXPECT_EQ (mode_of (a), 0444u);
    EXPECT_EQ (mode_of (b), 0400u);
    EXPECT_EQ (mode_of (outside), 0644u);
    EXPECT_EQ (mode_of (dir.join ("tree/fifo")), 0644u);

    // Recursive unset gives each entry back its own earlier bits.
    ASSERT_EQ (lumv_unset_path_permission (dir.join ("tree").c_str (), TRUE), 0);
    EXPECT_EQ (mode_of (dir.join ("tree")), 0755u);
    EXPECT_EQ (mode_of (dir.join ("tree/sub")), 0755u);
    EXPECT_EQ (mode_of (a), 0644u);
    EXPECT_EQ (mode_of (b), 0600u);
}

TEST_F (PathPerm, ResolvingBeneathARootStaysInside)
{
    g_mkdir_with_parents (dir.join ("wt/dir").c_str (), 0755);
    std::string inside = file ("wt/dir/in.txt", 0644);
    std::string outside = file ("outside/x", 0644);
    ASSERT_EQ (symlink (dir.join ("outside").c_str (), dir.join ("wt/out").c_str ()), 0);
    ASSERT_EQ (symlink (outside.c_str (), dir.join ("wt/x").c_str ()), 0);
    std::string root = dir.join ("wt");

    // Refused: ".." leaving the root, a symlinked folder ("out") or file ("x") on the way, the
    // non-canonical "./" and "//" forms even though they point inside, the empty path, and
    // absolute paths. Set and unset refuse alike.
    const char *refused[] = {"../outside/x", "dir/../../outside/x", "out/x", "x",
                             "./dir/in.txt", "dir//in.txt",         "",      "/dev/null"};
    std::string absolute = outside;
    for (const char *rel : refused) {
        EXPECT_EQ (lumv_set_path_permission_beneath (root.c_str (), rel, LUMV_PATH_PERM_RO, TRUE),
                   -1)
            << rel;
        EXPECT_EQ (lumv_unset_path_permission_beneath (root.c_str (), rel, TRUE), -1) << rel;
    }
    EXPECT_EQ (lumv_set_path_permission_beneath (root.c_str (), absolute.c_str (),
                                                 LUMV_PATH_PERM_RO, FALSE),
               -1);
    EXPECT_EQ (mode_of (outside), 0644u);
    EXPECT_EQ (mode_of (inside), 0644u);

    // Only the canonical relative form "dir/in.txt" is accepted.
    ASSERT_EQ (
        lumv_set_path_permission_beneath (root.c_str (), "dir/in.txt", LUMV_PATH_PERM_RO, FALSE),
        0);
    EXPECT_EQ (mode_of (inside), 0444u);
    EXPECT_EQ (lumv_get_path_permission_beneath (root.c_str (), "dir/in.txt"), LUMV_PATH_PERM_RO);
    ASSERT_EQ (lumv_unset_path_permission_beneath (root.c_str (), "dir/in.txt", FALSE), 0);
    EXPECT_EQ (mode_of (inside), 0644u);
}

} // namespace
