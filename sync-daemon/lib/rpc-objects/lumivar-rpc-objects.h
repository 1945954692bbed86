/*
 * The RPC object types: the records that cross the RPC boundary between the
 * daemon and the client. The daemon creates and fills them as results of its
 * RPC functions, the RPC layer carries each as its property names and values,
 * and the client builds objects of the same types from a reply and reads them
 * property by property. Registered type names, property names and property
 * kinds are therefore the contract between the two programs.
 *
 * Rules shared by all eight types:
 *   - Each is a GObject subtype registered on first use of its _get_type
 *     (safe under concurrent first use). _new gives an object with every
 *     property at its default (text NULL, numbers 0, booleans FALSE) and one
 *     reference for the caller; _construct does the same for a subtype.
 *   - Every property is readable and writable by name; '_' may stand for '-'
 *     in a name ("enc_version" is "enc-version"). Reading one by name gives
 *     a copy; the text getters return the stored text itself, valid until
 *     the property is set again or the object is finalized.
 *   - A setter (and writing by name, which does the same) stores a copy of
 *     a text and emits "notify" for the property only when the value changed.
 *     LumivarRepo's name, desc, worktree and relay-id always replace and
 *     notify; its id keeps at most 36 characters and always notifies.
 *   - A NULL object given to a getter or setter is a failed argument check
 *     (critical "self != NULL"); the getter then returns NULL, 0 or FALSE.
 *   - Objects are not shared between threads.
 */
#ifndef LUMIVAR_RPC_OBJECTS_H
#define LUMIVAR_RPC_OBJECTS_H

#include "lumivar-repo.h"
#include "lumivar-task.h"
#include "lumivar-clone-task.h"
#include "lumivar-sync-task.h"
#include "lumivar-encryption-info.h"
#include "lumivar-diff-entry.h"
#include "lumivar-file-sync-error.h"
#include "lumivar-session-info.h"

/* Registers all eight types at once and makes their classes (which a type
 * otherwise gets at its first object, on whichever thread makes it). The
 * daemon calls it while it makes its session, before any RPC thread runs:
 * glib's once-only registration and class making are sound under concurrent
 * first use, but the locks behind them sit inside glib where the thread
 * sanitizer cannot see them, and every setter reads the property specs the
 * class made. The classes are kept for the life of the process. */
void lumivar_rpc_objects_register_types (void);

#endif
