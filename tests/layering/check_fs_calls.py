#!/usr/bin/env python3
"""Checks that the daemon reaches the disk only through its file-system layer.

Every C++ file of sync-daemon/ is searched for calls of the system's and
glib's file-system functions (comments and string literals left out). Such
calls belong in the real layer; the few other files that may make them are
listed below, each with the reason. A call anywhere else bypasses the layer:
a test could not make it fail, and a disk fault there would go untested.

Usage: check_fs_calls.py SOURCE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cpp_source import strip  # noqa: E402

# file (relative to the source folder): why it may call the system itself
ALLOWED = {
    "sync-daemon/lib/fs-real.cpp": "the real layer itself",
    "sync-daemon/lib/fs-layer.cpp": "the layer's path helpers (a descriptor's blocking flag)",
    "sync-daemon/lib/db.cpp": "SQLite's database files, which SQLite reads and writes itself; "
    "the helper only makes them owner-only",
    "sync-daemon/common/log.cpp": "the log's own stream, open before any session and needed "
    "most when the disk fails",
    "sync-daemon/daemon/locks/path-perm.cpp": "read-only marks: permission bits and an "
    "attribute of worktree files, which the layer's view (type, size, times) does not carry",
}

CALLS = [
    # POSIX and Linux
    "open", "openat", "openat2", "creat", "fopen", "freopen", "fdopen", "close_range",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "remove", "rmdir", "mkdir",
    "mkdirat", "mkstemp", "mkostemp", "mkstemps", "mkostemps", "mkdtemp", "tmpfile",
    "fsync", "fdatasync", "syncfs", "sync_file_range", "ftruncate", "truncate",
    "utime", "utimes", "utimensat", "futimens", "futimes", "chmod", "fchmod", "fchmodat",
    "chown", "fchown", "lchown", "fchownat", "stat", "lstat", "fstat", "fstatat", "statx",
    "access", "faccessat", "opendir", "fdopendir", "readdir", "scandir", "nftw", "ftw",
    "link", "linkat", "symlink", "symlinkat", "readlink", "readlinkat", "setxattr",
    "lsetxattr", "fsetxattr", "getxattr", "lgetxattr", "fgetxattr", "removexattr",
    "lremovexattr", "fremovexattr", "listxattr", "llistxattr", "flistxattr", "pread",
    "pwrite", "lseek", "fallocate", "posix_fallocate", "sendfile", "copy_file_range",
    # glib
    "g_open", "g_creat", "g_fopen", "g_freopen", "g_rename", "g_unlink", "g_remove",
    "g_rmdir", "g_mkdir", "g_mkdir_with_parents", "g_stat", "g_lstat", "g_access",
    "g_chmod", "g_utime", "g_mkstemp", "g_mkstemp_full", "g_mkdtemp", "g_file_test",
    "g_file_get_contents", "g_file_set_contents", "g_file_set_contents_full",
    "g_file_open_tmp", "g_dir_open", "g_dir_make_tmp", "g_key_file_load_from_file",
    "g_key_file_save_to_file", "g_mapped_file_new",
]

CALL_RE = re.compile(r"(?<![\w.>:])(?:::)?(" + "|".join(CALLS) + r")\s*\(")


def main():
    top = sys.argv[1]
    found = []
    seen_allowed = set()
    for root, _dirs, files in os.walk(os.path.join(top, "sync-daemon")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, top)
            with open(path, encoding="utf-8", errors="replace") as f:
                code = strip(f.read())
            hits = [
                (code.count("\n", 0, m.start()) + 1, m.group(1))
                for m in CALL_RE.finditer(code)
                # A declaration or definition of a function that merely
                # shares the name (a member such as WtDirCache::stat) is no
                # call: the name follows a type.
                if not re.search(r"\b(int|void|gboolean|ssize_t|gssize)\s+$",
                                 code[max(0, m.start() - 20):m.start()])
            ]
            if rel in ALLOWED:
                seen_allowed.add(rel)
                continue
            for line, call in hits:
                found.append(f"{rel}:{line}: {call}() outside the file-system layer")
    for rel in sorted(set(ALLOWED) - seen_allowed):
        found.append(f"{rel}: listed as allowed but missing")
    if found:
        print("\n".join(found))
        print(f"{len(found)} direct file-system call(s); go through fs-layer.h instead")
        return 1
    print(f"no direct file-system call outside: {', '.join(sorted(ALLOWED))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
