/*
 * LumivarSyncTask (type name "LumivarSyncTask"): the sync state of one
 * library.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_SYNC_TASK_H
#define LUMIVAR_SYNC_TASK_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_SYNC_TASK (lumivar_sync_task_get_type ())
#define LUMIVAR_SYNC_TASK(obj)                                                                     \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_SYNC_TASK, LumivarSyncTask))
#define LUMIVAR_SYNC_TASK_CLASS(klass)                                                             \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_SYNC_TASK, LumivarSyncTaskClass))
#define LUMIVAR_IS_SYNC_TASK(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_SYNC_TASK))
#define LUMIVAR_IS_SYNC_TASK_CLASS(klass)                                                          \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_SYNC_TASK))
#define LUMIVAR_SYNC_TASK_GET_CLASS(obj)                                                           \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_SYNC_TASK, LumivarSyncTaskClass))

typedef struct _LumivarSyncTask LumivarSyncTask;
typedef struct _LumivarSyncTaskClass LumivarSyncTaskClass;
typedef struct _LumivarSyncTaskPrivate LumivarSyncTaskPrivate;

struct _LumivarSyncTask {
    GObject parent_instance;
    LumivarSyncTaskPrivate *priv;
};

struct _LumivarSyncTaskClass {
    GObjectClass parent_class;
};

GType lumivar_sync_task_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarSyncTask *lumivar_sync_task_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarSyncTask *lumivar_sync_task_construct (GType object_type);

/* 1 "force-upload" (boolean): the current sync task was forced */
gboolean lumivar_sync_task_get_force_upload (LumivarSyncTask *self);
void lumivar_sync_task_set_force_upload (LumivarSyncTask *self, gboolean value);
/* 2 "repo-id" (text): library id */
const gchar *lumivar_sync_task_get_repo_id (LumivarSyncTask *self);
void lumivar_sync_task_set_repo_id (LumivarSyncTask *self, const gchar *value);
/* 3 "state" (text): state word of the sync task, or \"waiting for sync\" */
const gchar *lumivar_sync_task_get_state (LumivarSyncTask *self);
void lumivar_sync_task_set_state (LumivarSyncTask *self, const gchar *value);
/* 4 "error" (int): sync error id */
gint lumivar_sync_task_get_error (LumivarSyncTask *self);
void lumivar_sync_task_set_error (LumivarSyncTask *self, gint value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarSyncTask, g_object_unref)

G_END_DECLS

#endif
