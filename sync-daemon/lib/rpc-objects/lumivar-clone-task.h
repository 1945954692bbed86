/*
 * LumivarCloneTask (type name "LumivarCloneTask"): one clone or download task
 * of the clone manager.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_CLONE_TASK_H
#define LUMIVAR_CLONE_TASK_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_CLONE_TASK (lumivar_clone_task_get_type ())
#define LUMIVAR_CLONE_TASK(obj)                                                                    \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_CLONE_TASK, LumivarCloneTask))
#define LUMIVAR_CLONE_TASK_CLASS(klass)                                                            \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_CLONE_TASK, LumivarCloneTaskClass))
#define LUMIVAR_IS_CLONE_TASK(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_CLONE_TASK))
#define LUMIVAR_IS_CLONE_TASK_CLASS(klass)                                                         \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_CLONE_TASK))
#define LUMIVAR_CLONE_TASK_GET_CLASS(obj)                                                          \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_CLONE_TASK, LumivarCloneTaskClass))

typedef struct _LumivarCloneTask LumivarCloneTask;
typedef struct _LumivarCloneTaskClass LumivarCloneTaskClass;
typedef struct _LumivarCloneTaskPrivate LumivarCloneTaskPrivate;

struct _LumivarCloneTask {
    GObject parent_instance;
    LumivarCloneTaskPrivate *priv;
};

struct _LumivarCloneTaskClass {
    GObjectClass parent_class;
};

GType lumivar_clone_task_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarCloneTask *lumivar_clone_task_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarCloneTask *lumivar_clone_task_construct (GType object_type);

/* 1 "state" (text): state word of the clone task */
const gchar *lumivar_clone_task_get_state (LumivarCloneTask *self);
void lumivar_clone_task_set_state (LumivarCloneTask *self, const gchar *value);
/* 2 "error" (int): error code of the task */
gint lumivar_clone_task_get_error (LumivarCloneTask *self);
void lumivar_clone_task_set_error (LumivarCloneTask *self, gint value);
/* 3 "repo-id" (text): library id */
const gchar *lumivar_clone_task_get_repo_id (LumivarCloneTask *self);
void lumivar_clone_task_set_repo_id (LumivarCloneTask *self, const gchar *value);
/* 4 "repo-name" (text): library name */
const gchar *lumivar_clone_task_get_repo_name (LumivarCloneTask *self);
void lumivar_clone_task_set_repo_name (LumivarCloneTask *self, const gchar *value);
/* 5 "worktree" (text): local folder of the task */
const gchar *lumivar_clone_task_get_worktree (LumivarCloneTask *self);
void lumivar_clone_task_set_worktree (LumivarCloneTask *self, const gchar *value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarCloneTask, g_object_unref)

G_END_DECLS

#endif
