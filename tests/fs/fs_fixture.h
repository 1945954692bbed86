// Expected fs objects and chunk boundaries; the values come from
// fs_reference.py (fs_fixture.inc), an independent reference.
#ifndef TV_FS_FIXTURE_H
#define TV_FS_FIXTURE_H

#include <string>
#include <vector>

struct FsDirentCase {
    const char *name;
    const char *id;
    unsigned mode;
    long long mtime;
    const char *modifier;
    long long size;
};

struct FsDirCase {
    const char *label;
    std::vector<FsDirentCase> entries;
    std::string json;      // version-1 text
    std::string stored_v1; // compressed text
    const char *id_v1;
    std::string stored_v0;
    const char *id_v0;
};

struct FsFileCase {
    const char *label;
    long long size;
    std::vector<std::string> ids;
    std::string json;
    std::string stored_v1;
    const char *id_v1;
    std::string stored_v0;
    const char *id_v0;
};

struct FsChunkCase {
    const char *label;
    size_t length;
    const char *seed; // data: SHA-256 (seed, 64-bit big-endian counter), concatenated
    unsigned min, max, avg;
    std::vector<unsigned> lengths;
    const char *file_sum;
    const char *file_id; // id of the version-1 file object
};

#include "fs_fixture.inc"

#endif
