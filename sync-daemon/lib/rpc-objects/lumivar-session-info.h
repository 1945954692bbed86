/*
 * LumivarSessionInfo (type name "LumivarSessionInfo"): the daemon's data
 * folder.
 *
 * One of the RPC object types; lumivar-rpc-objects.h gives the rules they
 * share (getters, setters, change notifications, ownership).
 */
#ifndef LUMIVAR_SESSION_INFO_H
#define LUMIVAR_SESSION_INFO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define LUMIVAR_TYPE_SESSION_INFO (lumivar_session_info_get_type ())
#define LUMIVAR_SESSION_INFO(obj)                                                                  \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_SESSION_INFO, LumivarSessionInfo))
#define LUMIVAR_SESSION_INFO_CLASS(klass)                                                          \
    (G_TYPE_CHECK_CLASS_CAST ((klass), LUMIVAR_TYPE_SESSION_INFO, LumivarSessionInfoClass))
#define LUMIVAR_IS_SESSION_INFO(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_SESSION_INFO))
#define LUMIVAR_IS_SESSION_INFO_CLASS(klass)                                                       \
    (G_TYPE_CHECK_CLASS_TYPE ((klass), LUMIVAR_TYPE_SESSION_INFO))
#define LUMIVAR_SESSION_INFO_GET_CLASS(obj)                                                        \
    (G_TYPE_INSTANCE_GET_CLASS ((obj), LUMIVAR_TYPE_SESSION_INFO, LumivarSessionInfoClass))

typedef struct _LumivarSessionInfo LumivarSessionInfo;
typedef struct _LumivarSessionInfoClass LumivarSessionInfoClass;
typedef struct _LumivarSessionInfoPrivate LumivarSessionInfoPrivate;

struct _LumivarSessionInfo {
    GObject parent_instance;
    LumivarSessionInfoPrivate *priv;
};

struct _LumivarSessionInfoClass {
    GObjectClass parent_class;
};

GType lumivar_session_info_get_type (void) G_GNUC_CONST;
/* A new object, every property at its default; the caller owns the reference. */
LumivarSessionInfo *lumivar_session_info_new (void);
/* The same for `object_type`, this type or a subtype. */
LumivarSessionInfo *lumivar_session_info_construct (GType object_type);

/* 1 "datadir" (text): the daemon's data folder */
const gchar *lumivar_session_info_get_datadir (LumivarSessionInfo *self);
void lumivar_session_info_set_datadir (LumivarSessionInfo *self, const gchar *value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (LumivarSessionInfo, g_object_unref)

G_END_DECLS

#endif
