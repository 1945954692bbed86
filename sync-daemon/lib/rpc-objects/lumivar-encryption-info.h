/*
 * LumivarEncryptionInfo (type name "LumivarEncryptionInfo"): the encryption
 * values generated for a new encrypted library.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_ENCRYPTION_INFO_H
#define LUMIVAR_ENCRYPTION_INFO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_ENCRYPTION_INFO (lumivar_encryption_info_get_type ())
#define LUMIVAR_ENCRYPTION_INFO(obj)                                                               \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_ENCRYPTION_INFO, LumivarEncryptionInfo))
#define LUMIVAR_ENCRYPTION_INFO_CLASS(klass)                                                       \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_ENCRYPTION_INFO, LumivarEncryptionInfoClass))
#define LUMIVAR_IS_ENCRYPTION_INFO(obj)                                                            \
    (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_ENCRYPTION_INFO))
#define LUMIVAR_IS_ENCRYPTION_INFO_CLASS(klass)                                                    \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_ENCRYPTION_INFO))
#define LUMIVAR_ENCRYPTION_INFO_GET_CLASS(obj)                                                     \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_ENCRYPTION_INFO, LumivarEncryptionInfoClass))

typedef struct _LumivarEncryptionInfo LumivarEncryptionInfo;
typedef struct _LumivarEncryptionInfoClass LumivarEncryptionInfoClass;
typedef struct _LumivarEncryptionInfoPrivate LumivarEncryptionInfoPrivate;

struct _LumivarEncryptionInfo {
    GObject parent_instance;
    LumivarEncryptionInfoPrivate *priv;
};

struct _LumivarEncryptionInfoClass {
    GObjectClass parent_class;
};

GType lumivar_encryption_info_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarEncryptionInfo *lumivar_encryption_info_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarEncryptionInfo *lumivar_encryption_info_construct (GType object_type);

/* 1 "repo-id" (text): library id */
const gchar *lumivar_encryption_info_get_repo_id (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_repo_id (LumivarEncryptionInfo *self, const gchar *value);
/* 2 "passwd" (text): the password the values were made from */
const gchar *lumivar_encryption_info_get_passwd (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_passwd (LumivarEncryptionInfo *self, const gchar *value);
/* 3 "enc-version" (int): encryption version */
gint lumivar_encryption_info_get_enc_version (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_enc_version (LumivarEncryptionInfo *self, gint value);
/* 4 "magic" (text): password check value (empty when a hash algorithm was
 * given) */
const gchar *lumivar_encryption_info_get_magic (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_magic (LumivarEncryptionInfo *self, const gchar *value);
/* 5 "pwd-hash" (text): password hash (empty when none was given) */
const gchar *lumivar_encryption_info_get_pwd_hash (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_pwd_hash (LumivarEncryptionInfo *self, const gchar *value);
/* 6 "random-key" (text): the library's encrypted file key */
const gchar *lumivar_encryption_info_get_random_key (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_random_key (LumivarEncryptionInfo *self, const gchar *value);
/* 7 "salt" (text): the library's salt (version 3 and above) */
const gchar *lumivar_encryption_info_get_salt (LumivarEncryptionInfo *self);
void lumivar_encryption_info_set_salt (LumivarEncryptionInfo *self, const gchar *value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarEncryptionInfo, g_object_unref)

G_END_DECLS

#endif
