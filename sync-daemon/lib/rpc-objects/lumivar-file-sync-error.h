/*
 * LumivarFileSyncError (type name "LumivarFileSyncError"): one stored file
 * sync error.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_FILE_SYNC_ERROR_H
#define LUMIVAR_FILE_SYNC_ERROR_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_FILE_SYNC_ERROR (lumivar_file_sync_error_get_type ())
#define LUMIVAR_FILE_SYNC_ERROR(obj)                                                               \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_FILE_SYNC_ERROR, LumivarFileSyncError))
#define LUMIVAR_FILE_SYNC_ERROR_CLASS(klass)                                                       \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_FILE_SYNC_ERROR, LumivarFileSyncErrorClass))
#define LUMIVAR_IS_FILE_SYNC_ERROR(obj)                                                            \
    (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_FILE_SYNC_ERROR))
#define LUMIVAR_IS_FILE_SYNC_ERROR_CLASS(klass)                                                    \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_FILE_SYNC_ERROR))
#define LUMIVAR_FILE_SYNC_ERROR_GET_CLASS(obj)                                                     \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_FILE_SYNC_ERROR, LumivarFileSyncErrorClass))

typedef struct _LumivarFileSyncError LumivarFileSyncError;
typedef struct _LumivarFileSyncErrorClass LumivarFileSyncErrorClass;
typedef struct _LumivarFileSyncErrorPrivate LumivarFileSyncErrorPrivate;

struct _LumivarFileSyncError {
    GObject parent_instance;
    LumivarFileSyncErrorPrivate *priv;
};

struct _LumivarFileSyncErrorClass {
    GObjectClass parent_class;
};

GType lumivar_file_sync_error_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarFileSyncError *lumivar_file_sync_error_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarFileSyncError *lumivar_file_sync_error_construct (GType object_type);

/* 1 "id" (int): row id of the error */
gint lumivar_file_sync_error_get_id (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_id (LumivarFileSyncError *self, gint value);
/* 2 "repo-id" (text): library id */
const gchar *lumivar_file_sync_error_get_repo_id (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_repo_id (LumivarFileSyncError *self, const gchar *value);
/* 3 "repo-name" (text): library name */
const gchar *lumivar_file_sync_error_get_repo_name (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_repo_name (LumivarFileSyncError *self, const gchar *value);
/* 4 "path" (text): path of the file in the library */
const gchar *lumivar_file_sync_error_get_path (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_path (LumivarFileSyncError *self, const gchar *value);
/* 5 "err-id" (int): sync error id */
gint lumivar_file_sync_error_get_err_id (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_err_id (LumivarFileSyncError *self, gint value);
/* 6 "timestamp" (int64): time of the error */
gint64 lumivar_file_sync_error_get_timestamp (LumivarFileSyncError *self);
void lumivar_file_sync_error_set_timestamp (LumivarFileSyncError *self, gint64 value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarFileSyncError, g_object_unref)

G_END_DECLS

#endif
