/*
 * Properties of parsed fs objects, shared by the fs targets: an object
 * that parses must serialise, and its stored form must parse into the
 * same object.
 */
#ifndef TV_FUZZ_FS_CHECK_H
#define TV_FUZZ_FS_CHECK_H

#include "fs-obj.h"

#include <initializer_list>

namespace tvfuzz {

/* Serialises a copy of `dir` in its version and parses it back. */
void check_dir_round_trip (const LumvDir *dir);

/* The same for a file object. */
void check_file_round_trip (const LumvFile *file);

/* Dispatches on the object type of a lumv_fs_object_from_data result. */
void check_object_round_trip (void *obj, int type);

/* Feeds the stored form of an fs object of storage version `version` to
 * every parser of stored objects, checking what parses, then to the check
 * of stored objects once per flag of `verify_flags`. */
void parse_stored_object (const char *data, int len, int version,
                          std::initializer_list<gboolean> verify_flags);

} // namespace tvfuzz

#endif
