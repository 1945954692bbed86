/*
 * The user's standard folders and whole-file writes.
 *
 * Settings files of the platform layer (the registry file, desktop entries)
 * are replaced whole: the new content goes to a temporary file in the same
 * folder, is flushed and then renamed over the target, so that a reader sees
 * the old or the new content and never a mix, and a crash leaves the old file.
 *
 * Functions return 0 on success and -1 on failure, with a readable reason in
 * `err` when it is given.
 */
#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include <sys/types.h>

#include <string>

namespace platform {

/* $XDG_CONFIG_HOME when it is an absolute path, else HOME/.config. */
std::string config_home ();

/* $XDG_DATA_HOME when it is an absolute path, else HOME/.local/share. */
std::string data_home ();

/* Creates `path` and its missing parents; folders made here get `mode`.
 * An existing folder is fine whatever its mode. */
int make_dirs (const std::string &path, mode_t mode, std::string *err = nullptr);

/* Replaces `path` with `content` (temporary file + flush + rename). The file
 * gets `mode`; the parent folder must exist. */
int write_file_atomic (const std::string &path, const std::string &content, mode_t mode,
                       std::string *err = nullptr);

/* Reads the whole of `path` into `out`. -1 when it cannot be read (errno
 * tells why: ENOENT for a missing file). */
int read_file (const std::string &path, std::string *out);

} // namespace platform

#endif
