/*
 * The argument check that every RPC function taking a library id (or a
 * clone task id, which is the library's id) makes before it looks anything
 * up: the id names files, folders, table keys and fixed-size records, so
 * anything but a UUID is refused at the door.
 */
#ifndef LUMV_RPC_ARGS_H
#define LUMV_RPC_ARGS_H

#include <glib.h>

/* TRUE when `repo_id` is a UUID. Otherwise FALSE with error 503: the
 * function's own `null_message` for an absent id, "Invalid repo id" for
 * any other text. */
gboolean rpc_check_repo_id (const char *repo_id, const char *null_message, GError **error);

#endif
