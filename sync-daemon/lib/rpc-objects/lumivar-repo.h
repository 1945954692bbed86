/*
 * LumivarRepo (type name "LumivarRepo"): a synced library as the client sees
 * it.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_REPO_H
#define LUMIVAR_REPO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_REPO (lumivar_repo_get_type ())
#define LUMIVAR_REPO(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_REPO, LumivarRepo))
#define LUMIVAR_REPO_CLASS(klass)                                                                  \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_REPO, LumivarRepoClass))
#define LUMIVAR_IS_REPO(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_REPO))
#define LUMIVAR_IS_REPO_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_REPO))
#define LUMIVAR_REPO_GET_CLASS(obj)                                                                \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_REPO, LumivarRepoClass))

typedef struct _LumivarRepo LumivarRepo;
typedef struct _LumivarRepoClass LumivarRepoClass;
typedef struct _LumivarRepoPrivate LumivarRepoPrivate;

/* The id, name, desc, worktree and relay id are public members that back the
 * properties of the same names; code holding the object may read them. id is
 * the empty text until set. The other values are private. */
struct _LumivarRepo {
    GObject parent_instance;
    LumivarRepoPrivate *priv;
    gchar id[37]; /* 36 characters of the library id and a NUL */
    gchar *name;
    gchar *desc;
    gchar *worktree;
    gchar *relay_id;
};

struct _LumivarRepoClass {
    GObjectClass parent_class;
};

GType lumivar_repo_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarRepo *lumivar_repo_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarRepo *lumivar_repo_construct (GType object_type);

/* 1 "id" (text, never NULL): library id (at most 36 characters are kept;
 * NULL is the empty text; always notifies) */
const gchar *lumivar_repo_get_id (LumivarRepo *self);
void lumivar_repo_set_id (LumivarRepo *self, const gchar *value);
/* 2 "name" (text): library name (always replaced and notified, even when
 * unchanged) */
const gchar *lumivar_repo_get_name (LumivarRepo *self);
void lumivar_repo_set_name (LumivarRepo *self, const gchar *value);
/* 3 "desc" (text): library description (always replaced and notified, even
 * when unchanged) */
const gchar *lumivar_repo_get_desc (LumivarRepo *self);
void lumivar_repo_set_desc (LumivarRepo *self, const gchar *value);
/* 4 "version" (int): library format version */
gint lumivar_repo_get_version (LumivarRepo *self);
void lumivar_repo_set_version (LumivarRepo *self, gint value);
/* 5 "last-modify" (int): time of the head commit */
gint lumivar_repo_get_last_modify (LumivarRepo *self);
void lumivar_repo_set_last_modify (LumivarRepo *self, gint value);
/* 6 "size" (int64): not filled by the daemon */
gint64 lumivar_repo_get_size (LumivarRepo *self);
void lumivar_repo_set_size (LumivarRepo *self, gint64 value);
/* 7 "file-count" (int64): not filled by the daemon */
gint64 lumivar_repo_get_file_count (LumivarRepo *self);
void lumivar_repo_set_file_count (LumivarRepo *self, gint64 value);
/* 8 "head-cmmt-id" (text): id of the head commit */
const gchar *lumivar_repo_get_head_cmmt_id (LumivarRepo *self);
void lumivar_repo_set_head_cmmt_id (LumivarRepo *self, const gchar *value);
/* 9 "root" (text): id of the root directory of the current tree */
const gchar *lumivar_repo_get_root (LumivarRepo *self);
void lumivar_repo_set_root (LumivarRepo *self, const gchar *value);
/* 10 "repo-id" (text): same as id */
const gchar *lumivar_repo_get_repo_id (LumivarRepo *self);
void lumivar_repo_set_repo_id (LumivarRepo *self, const gchar *value);
/* 11 "repo-name" (text): same as name */
const gchar *lumivar_repo_get_repo_name (LumivarRepo *self);
void lumivar_repo_set_repo_name (LumivarRepo *self, const gchar *value);
/* 12 "repo-desc" (text): same as desc */
const gchar *lumivar_repo_get_repo_desc (LumivarRepo *self);
void lumivar_repo_set_repo_desc (LumivarRepo *self, const gchar *value);
/* 13 "last-modified" (int): same as last-modify */
gint lumivar_repo_get_last_modified (LumivarRepo *self);
void lumivar_repo_set_last_modified (LumivarRepo *self, gint value);
/* 14 "encrypted" (boolean): the library is encrypted */
gboolean lumivar_repo_get_encrypted (LumivarRepo *self);
void lumivar_repo_set_encrypted (LumivarRepo *self, gboolean value);
/* 15 "magic" (text): password check value of an encrypted library */
const gchar *lumivar_repo_get_magic (LumivarRepo *self);
void lumivar_repo_set_magic (LumivarRepo *self, const gchar *value);
/* 16 "enc-version" (int): encryption version */
gint lumivar_repo_get_enc_version (LumivarRepo *self);
void lumivar_repo_set_enc_version (LumivarRepo *self, gint value);
/* 17 "random-key" (text): not filled by the daemon */
const gchar *lumivar_repo_get_random_key (LumivarRepo *self);
void lumivar_repo_set_random_key (LumivarRepo *self, const gchar *value);
/* 18 "salt" (text): not filled by the daemon */
const gchar *lumivar_repo_get_salt (LumivarRepo *self);
void lumivar_repo_set_salt (LumivarRepo *self, const gchar *value);
/* 19 "worktree" (text): local folder of the library (always replaced and
 * notified, even when unchanged) */
const gchar *lumivar_repo_get_worktree (LumivarRepo *self);
void lumivar_repo_set_worktree (LumivarRepo *self, const gchar *value);
/* 20 "relay-id" (text): relay id recorded for the library (always replaced
 * and notified, even when unchanged) */
const gchar *lumivar_repo_get_relay_id (LumivarRepo *self);
void lumivar_repo_set_relay_id (LumivarRepo *self, const gchar *value);
/* 21 "last-sync-time" (int): start of the last sync task, seconds since 1970 */
gint lumivar_repo_get_last_sync_time (LumivarRepo *self);
void lumivar_repo_set_last_sync_time (LumivarRepo *self, gint value);
/* 22 "auto-sync" (boolean): automatic sync is on */
gboolean lumivar_repo_get_auto_sync (LumivarRepo *self);
void lumivar_repo_set_auto_sync (LumivarRepo *self, gboolean value);
/* 23 "worktree-invalid" (boolean): the local folder is missing or unusable */
gboolean lumivar_repo_get_worktree_invalid (LumivarRepo *self);
void lumivar_repo_set_worktree_invalid (LumivarRepo *self, gboolean value);
/* 24 "is-virtual" (boolean): not filled by the daemon */
gboolean lumivar_repo_get_is_virtual (LumivarRepo *self);
void lumivar_repo_set_is_virtual (LumivarRepo *self, gboolean value);
/* 25 "origin-repo-id" (text): not filled by the daemon */
const gchar *lumivar_repo_get_origin_repo_id (LumivarRepo *self);
void lumivar_repo_set_origin_repo_id (LumivarRepo *self, const gchar *value);
/* 26 "origin-repo-name" (text): not filled by the daemon */
const gchar *lumivar_repo_get_origin_repo_name (LumivarRepo *self);
void lumivar_repo_set_origin_repo_name (LumivarRepo *self, const gchar *value);
/* 27 "origin-path" (text): not filled by the daemon */
const gchar *lumivar_repo_get_origin_path (LumivarRepo *self);
void lumivar_repo_set_origin_path (LumivarRepo *self, const gchar *value);
/* 28 "is-original-owner" (boolean): not filled by the daemon */
gboolean lumivar_repo_get_is_original_owner (LumivarRepo *self);
void lumivar_repo_set_is_original_owner (LumivarRepo *self, gboolean value);
/* 29 "virtual-perm" (text): not filled by the daemon */
const gchar *lumivar_repo_get_virtual_perm (LumivarRepo *self);
void lumivar_repo_set_virtual_perm (LumivarRepo *self, const gchar *value);
/* 30 "store-id" (text): not filled by the daemon */
const gchar *lumivar_repo_get_store_id (LumivarRepo *self);
void lumivar_repo_set_store_id (LumivarRepo *self, const gchar *value);
/* 31 "is-corrupted" (boolean): not filled by the daemon */
gboolean lumivar_repo_get_is_corrupted (LumivarRepo *self);
void lumivar_repo_set_is_corrupted (LumivarRepo *self, gboolean value);
/* 32 "repaired" (boolean): not filled by the daemon */
gboolean lumivar_repo_get_repaired (LumivarRepo *self);
void lumivar_repo_set_repaired (LumivarRepo *self, gboolean value);
/* 33 "share-type" (text): not filled by the daemon */
const gchar *lumivar_repo_get_share_type (LumivarRepo *self);
void lumivar_repo_set_share_type (LumivarRepo *self, const gchar *value);
/* 34 "permission" (text): not filled by the daemon */
const gchar *lumivar_repo_get_permission (LumivarRepo *self);
void lumivar_repo_set_permission (LumivarRepo *self, const gchar *value);
/* 35 "user" (text): not filled by the daemon */
const gchar *lumivar_repo_get_user (LumivarRepo *self);
void lumivar_repo_set_user (LumivarRepo *self, const gchar *value);
/* 36 "group-id" (int): not filled by the daemon */
gint lumivar_repo_get_group_id (LumivarRepo *self);
void lumivar_repo_set_group_id (LumivarRepo *self, gint value);
/* 37 "is-shared" (boolean): not filled by the daemon */
gboolean lumivar_repo_get_is_shared (LumivarRepo *self);
void lumivar_repo_set_is_shared (LumivarRepo *self, gboolean value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarRepo, g_object_unref)

G_END_DECLS

#endif
