/*
 * LumivarDiffEntry (type name "LumivarDiffEntry"): one change between two
 * commits.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_DIFF_ENTRY_H
#define LUMIVAR_DIFF_ENTRY_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_DIFF_ENTRY (lumivar_diff_entry_get_type ())
#define LUMIVAR_DIFF_ENTRY(obj)                                                                    \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_DIFF_ENTRY, LumivarDiffEntry))
#define LUMIVAR_DIFF_ENTRY_CLASS(klass)                                                            \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_DIFF_ENTRY, LumivarDiffEntryClass))
#define LUMIVAR_IS_DIFF_ENTRY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_DIFF_ENTRY))
#define LUMIVAR_IS_DIFF_ENTRY_CLASS(klass)                                                         \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_DIFF_ENTRY))
#define LUMIVAR_DIFF_ENTRY_GET_CLASS(obj)                                                          \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_DIFF_ENTRY, LumivarDiffEntryClass))

typedef struct _LumivarDiffEntry LumivarDiffEntry;
typedef struct _LumivarDiffEntryClass LumivarDiffEntryClass;
typedef struct _LumivarDiffEntryPrivate LumivarDiffEntryPrivate;

struct _LumivarDiffEntry {
    GObject parent_instance;
    LumivarDiffEntryPrivate *priv;
};

struct _LumivarDiffEntryClass {
    GObjectClass parent_class;
};

GType lumivar_diff_entry_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarDiffEntry *lumivar_diff_entry_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarDiffEntry *lumivar_diff_entry_construct (GType object_type);

/* 1 "status" (text): change word: "add", "del", "mod", "mov", "newdir",
 * "deldir" */
const gchar *lumivar_diff_entry_get_status (LumivarDiffEntry *self);
void lumivar_diff_entry_set_status (LumivarDiffEntry *self, const gchar *value);
/* 2 "name" (text): path of the entry */
const gchar *lumivar_diff_entry_get_name (LumivarDiffEntry *self);
void lumivar_diff_entry_set_name (LumivarDiffEntry *self, const gchar *value);
/* 3 "new-name" (text): new path of a moved entry */
const gchar *lumivar_diff_entry_get_new_name (LumivarDiffEntry *self);
void lumivar_diff_entry_set_new_name (LumivarDiffEntry *self, const gchar *value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarDiffEntry, g_object_unref)

G_END_DECLS

#endif
