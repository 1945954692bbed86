/*
 * LumivarTask (type name "LumivarTask"): the progress of one running download
 * or upload of a library.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_TASK_H
#define LUMIVAR_TASK_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_TASK (lumivar_task_get_type ())
#define LUMIVAR_TASK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_TASK, LumivarTask))
#define LUMIVAR_TASK_CLASS(klass)                                                                  \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_TASK, LumivarTaskClass))
#define LUMIVAR_IS_TASK(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_TASK))
#define LUMIVAR_IS_TASK_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_TASK))
#define LUMIVAR_TASK_GET_CLASS(obj)                                                                \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_TASK, LumivarTaskClass))

typedef struct _LumivarTask LumivarTask;
typedef struct _LumivarTaskClass LumivarTaskClass;
typedef struct _LumivarTaskPrivate LumivarTaskPrivate;

struct _LumivarTask {
    GObject parent_instance;
    LumivarTaskPrivate *priv;
};

struct _LumivarTaskClass {
    GObjectClass parent_class;
};

GType lumivar_task_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarTask *lumivar_task_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarTask *lumivar_task_construct (GType object_type);

/* 1 "ttype" (text): "download" or "upload" */
const gchar *lumivar_task_get_ttype (LumivarTask *self);
void lumivar_task_set_ttype (LumivarTask *self, const gchar *value);
/* 2 "repo-id" (text): library id */
const gchar *lumivar_task_get_repo_id (LumivarTask *self);
void lumivar_task_set_repo_id (LumivarTask *self, const gchar *value);
/* 3 "state" (text): state word of the transfer */
const gchar *lumivar_task_get_state (LumivarTask *self);
void lumivar_task_set_state (LumivarTask *self, const gchar *value);
/* 4 "rt-state" (text): runtime step word of the transfer */
const gchar *lumivar_task_get_rt_state (LumivarTask *self);
void lumivar_task_set_rt_state (LumivarTask *self, const gchar *value);
/* 5 "block-total" (int64): amount to transfer: bytes, or blocks for a plain
 * upload */
gint64 lumivar_task_get_block_total (LumivarTask *self);
void lumivar_task_set_block_total (LumivarTask *self, gint64 value);
/* 6 "block-done" (int64): amount transferred, same unit */
gint64 lumivar_task_get_block_done (LumivarTask *self);
void lumivar_task_set_block_done (LumivarTask *self, gint64 value);
/* 7 "fs-objects-total" (int): fs objects to download */
gint lumivar_task_get_fs_objects_total (LumivarTask *self);
void lumivar_task_set_fs_objects_total (LumivarTask *self, gint value);
/* 8 "fs-objects-done" (int): fs objects downloaded */
gint lumivar_task_get_fs_objects_done (LumivarTask *self);
void lumivar_task_set_fs_objects_done (LumivarTask *self, gint value);
/* 9 "rate" (int): bytes moved in the last whole second */
gint lumivar_task_get_rate (LumivarTask *self);
void lumivar_task_set_rate (LumivarTask *self, gint value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarTask, g_object_unref)

G_END_DECLS

#endif
