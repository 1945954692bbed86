/*
 * Internal to the RPC object types: one macro that defines a whole object
 * class from its property list.
 *
 * Every RPC object type is the same shape: a direct GObject subtype whose
 * properties are plain values (text, 32-bit int, 64-bit int, boolean), each
 * with a getter and a setter named after the property. A type's .cpp file
 * writes its properties once, in id order, as a list macro
 *
 *     #define LUMIVAR_TASK_PROPERTIES(P) \
 *         P (ttype, STRING)              \
 *         P (block_total, INT64)
 *
 * and then
 *
 *     LUMV_RPC_DEFINE_OBJECT (LumivarTask, lumivar_task, LUMIVAR_TASK_PROPERTIES)
 *
 * which defines the private storage, the type registration, the property
 * table, set/get by id, finalize, _new, _construct and one getter/setter pair
 * per property. The property name is the identifier with '_' turned into '-'
 * (rt_state is "rt-state"). The public header declares what this generates.
 *
 * Kinds: STRING, INT, INT64, BOOLEAN live in the private record and notify
 * only on a change. PUBLIC_STRING and PUBLIC_ID live in a public member of the
 * instance named like the property; a PUBLIC_STRING is always replaced and
 * always notifies, a PUBLIC_ID is the fixed 37-byte id array.
 *
 * Errors: a NULL object reaching a getter or setter is a failed argument
 * check (g_return_if_fail); an unknown property id reaching set/get by id
 * gets the object system's invalid-property warning.
 */
#ifndef LUMV_RPC_OBJECT_DEFINE_H
#define LUMV_RPC_OBJECT_DEFINE_H

#include <glib-object.h>

/* Bytes of an id member: 36 characters and the NUL. */
#define LUMV_RPC_ID_SIZE 37

/* The canonical property name of a C identifier ("rt_state" -> "rt-state"),
 * as an interned text that lives as long as the process. */
const gchar *lumv_rpc_property_name (const gchar *c_name);

/* New parameter specs, readable and writable, nick and blurb the name; the
 * setters notify by themselves (G_PARAM_EXPLICIT_NOTIFY). */
GParamSpec *lumv_rpc_pspec_string (const gchar *c_name);
GParamSpec *lumv_rpc_pspec_int (const gchar *c_name);
GParamSpec *lumv_rpc_pspec_int64 (const gchar *c_name);
GParamSpec *lumv_rpc_pspec_boolean (const gchar *c_name);

/* Store `value` in `slot` and notify `pspec` on `object` when it differs
 * from the stored value (texts compared as texts, two NULLs equal). */
void lumv_rpc_set_string (GObject *object, gchar **slot, GParamSpec *pspec, const gchar *value);
void lumv_rpc_set_int (GObject *object, gint *slot, GParamSpec *pspec, gint value);
void lumv_rpc_set_int64 (GObject *object, gint64 *slot, GParamSpec *pspec, gint64 value);
void lumv_rpc_set_boolean (GObject *object, gboolean *slot, GParamSpec *pspec, gboolean value);

/* Replace the text in `slot` by a copy of `value` and notify, also when
 * the value is unchanged. `value` may point into the old text. */
void lumv_rpc_replace_string (GObject *object, gchar **slot, GParamSpec *pspec, const gchar *value);

/* Copy at most 36 bytes of `value` into the id array, cut back to a whole
 * UTF-8 character, NUL-terminate, and notify always. NULL is the empty
 * text. `value` may point into the id array itself. */
void lumv_rpc_set_id (GObject *object, gchar (*slot)[LUMV_RPC_ID_SIZE], GParamSpec *pspec,
                      const gchar *value);

/* ---- per-kind pieces, chosen by pasting the kind onto a prefix ---- */

#define LUMV_RPC_CTYPE_STRING const gchar *
#define LUMV_RPC_CTYPE_INT gint
#define LUMV_RPC_CTYPE_INT64 gint64
#define LUMV_RPC_CTYPE_BOOLEAN gboolean
#define LUMV_RPC_CTYPE_PUBLIC_STRING const gchar *
#define LUMV_RPC_CTYPE_PUBLIC_ID const gchar *

#define LUMV_RPC_ZERO_STRING NULL
#define LUMV_RPC_ZERO_INT 0
#define LUMV_RPC_ZERO_INT64 0
#define LUMV_RPC_ZERO_BOOLEAN FALSE
#define LUMV_RPC_ZERO_PUBLIC_STRING NULL
#define LUMV_RPC_ZERO_PUBLIC_ID NULL

/* Member of the private record. */
#define LUMV_RPC_FIELD_STRING(n) gchar *n;
#define LUMV_RPC_FIELD_INT(n) gint n;
#define LUMV_RPC_FIELD_INT64(n) gint64 n;
#define LUMV_RPC_FIELD_BOOLEAN(n) gboolean n;
#define LUMV_RPC_FIELD_PUBLIC_STRING(n)
#define LUMV_RPC_FIELD_PUBLIC_ID(n)

/* Where the value of property n lives. */
#define LUMV_RPC_SLOT_STRING(self, n) ((self)->priv->n)
#define LUMV_RPC_SLOT_INT(self, n) ((self)->priv->n)
#define LUMV_RPC_SLOT_INT64(self, n) ((self)->priv->n)
#define LUMV_RPC_SLOT_BOOLEAN(self, n) ((self)->priv->n)
#define LUMV_RPC_SLOT_PUBLIC_STRING(self, n) ((self)->n)
#define LUMV_RPC_SLOT_PUBLIC_ID(self, n) ((self)->n)

#define LUMV_RPC_STORE_STRING lumv_rpc_set_string
#define LUMV_RPC_STORE_INT lumv_rpc_set_int
#define LUMV_RPC_STORE_INT64 lumv_rpc_set_int64
#define LUMV_RPC_STORE_BOOLEAN lumv_rpc_set_boolean
#define LUMV_RPC_STORE_PUBLIC_STRING lumv_rpc_replace_string
#define LUMV_RPC_STORE_PUBLIC_ID lumv_rpc_set_id

#define LUMV_RPC_PSPEC_STRING lumv_rpc_pspec_string
#define LUMV_RPC_PSPEC_INT lumv_rpc_pspec_int
#define LUMV_RPC_PSPEC_INT64 lumv_rpc_pspec_int64
#define LUMV_RPC_PSPEC_BOOLEAN lumv_rpc_pspec_boolean
#define LUMV_RPC_PSPEC_PUBLIC_STRING lumv_rpc_pspec_string
#define LUMV_RPC_PSPEC_PUBLIC_ID lumv_rpc_pspec_string

/* Reading a value out of a GValue, and writing one in (texts are copied). */
#define LUMV_RPC_FROM_GVALUE_STRING g_value_get_string
#define LUMV_RPC_FROM_GVALUE_INT g_value_get_int
#define LUMV_RPC_FROM_GVALUE_INT64 g_value_get_int64
#define LUMV_RPC_FROM_GVALUE_BOOLEAN g_value_get_boolean
#define LUMV_RPC_FROM_GVALUE_PUBLIC_STRING g_value_get_string
#define LUMV_RPC_FROM_GVALUE_PUBLIC_ID g_value_get_string

#define LUMV_RPC_TO_GVALUE_STRING g_value_set_string
#define LUMV_RPC_TO_GVALUE_INT g_value_set_int
#define LUMV_RPC_TO_GVALUE_INT64 g_value_set_int64
#define LUMV_RPC_TO_GVALUE_BOOLEAN g_value_set_boolean
#define LUMV_RPC_TO_GVALUE_PUBLIC_STRING g_value_set_string
#define LUMV_RPC_TO_GVALUE_PUBLIC_ID g_value_set_string

/* Released by finalize: every owned text; the id array is part of the instance. */
#define LUMV_RPC_FREE_STRING(self, n) g_clear_pointer (&(self)->priv->n, g_free);
#define LUMV_RPC_FREE_INT(self, n)
#define LUMV_RPC_FREE_INT64(self, n)
#define LUMV_RPC_FREE_BOOLEAN(self, n)
#define LUMV_RPC_FREE_PUBLIC_STRING(self, n) g_clear_pointer (&(self)->n, g_free);
#define LUMV_RPC_FREE_PUBLIC_ID(self, n)

/* ---- the pieces that the list macro is expanded with ---- */

#define LUMV_RPC_CAT_(a, b, c) a##b##c
#define LUMV_RPC_CAT(a, b, c) LUMV_RPC_CAT_ (a, b, c)

/* These expect LUMV_RPC_TYPE and LUMV_RPC_PREFIX to be defined as the type
 * being expanded, so that the list macro passes only (name, kind). */
#define LUMV_RPC_PROP_ID(n, K) PROP_##n,
#define LUMV_RPC_FIELD(n, K) LUMV_RPC_FIELD_##K (n)
#define LUMV_RPC_FINALIZE(n, K) LUMV_RPC_FREE_##K (self, n)
#define LUMV_RPC_INSTALL(n, K) pspecs[PROP_##n] = LUMV_RPC_PSPEC_##K (#n);
#define LUMV_RPC_SET_CASE(n, K)                                                                    \
    case PROP_##n:                                                                                 \
        LUMV_RPC_CAT (LUMV_RPC_PREFIX, _set_, n) (self, LUMV_RPC_FROM_GVALUE_##K (value));         \
        break;
#define LUMV_RPC_GET_CASE(n, K)                                                                    \
    case PROP_##n:                                                                                 \
        LUMV_RPC_TO_GVALUE_##K (value, LUMV_RPC_SLOT_##K (self, n));                               \
        break;
#define LUMV_RPC_ACCESSORS(n, K)                                                                   \
    LUMV_RPC_CTYPE_##K LUMV_RPC_CAT (LUMV_RPC_PREFIX, _get_, n) (LUMV_RPC_TYPE * self)             \
    {                                                                                              \
        g_return_val_if_fail (self != NULL, LUMV_RPC_ZERO_##K);                                    \
        return LUMV_RPC_SLOT_##K (self, n);                                                        \
    }                                                                                              \
    void LUMV_RPC_CAT (LUMV_RPC_PREFIX, _set_, n) (LUMV_RPC_TYPE * self, LUMV_RPC_CTYPE_##K value) \
    {                                                                                              \
        g_return_if_fail (self != NULL);                                                           \
        LUMV_RPC_STORE_##K (G_OBJECT (self), &LUMV_RPC_SLOT_##K (self, n), pspecs[PROP_##n],       \
                            value);                                                                \
    }

/* Defines type `T` (function prefix `t`, a GObject subtype with private
 * storage) from the property list macro `PROPS`. Expects LUMV_RPC_TYPE to be
 * T and LUMV_RPC_PREFIX to be t. Only _get_type, _new, _construct and the
 * accessors are visible outside the file. */
#define LUMV_RPC_DEFINE_OBJECT(T, t, PROPS)                                                        \
    namespace {                                                                                    \
    enum { PROP_0, PROPS (LUMV_RPC_PROP_ID) N_PROPS };                                             \
    GParamSpec *pspecs[N_PROPS];                                                                   \
    }                                                                                              \
                                                                                                   \
    struct _##T##Private {                                                                         \
        PROPS (LUMV_RPC_FIELD)                                                                     \
    };                                                                                             \
                                                                                                   \
    G_DEFINE_TYPE_WITH_PRIVATE (T, t, G_TYPE_OBJECT)                                               \
                                                                                                   \
    PROPS (LUMV_RPC_ACCESSORS)                                                                     \
                                                                                                   \
    static void t##_set_property (GObject *object, guint property_id, const GValue *value,         \
                                  GParamSpec *pspec)                                               \
    {                                                                                              \
        T *self = (T *)object;                                                                     \
        switch (property_id) {                                                                     \
            PROPS (LUMV_RPC_SET_CASE)                                                              \
        default:                                                                                   \
            G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);                        \
            break;                                                                                 \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    static void t##_get_property (GObject *object, guint property_id, GValue *value,               \
                                  GParamSpec *pspec)                                               \
    {                                                                                              \
        T *self = (T *)object;                                                                     \
        switch (property_id) {                                                                     \
            PROPS (LUMV_RPC_GET_CASE)                                                              \
        default:                                                                                   \
            G_OBJECT_WARN_INVALID_PROPERTY_ID (object, property_id, pspec);                        \
            break;                                                                                 \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    static void t##_finalize (GObject *object)                                                     \
    {                                                                                              \
        T *self = (T *)object;                                                                     \
        PROPS (LUMV_RPC_FINALIZE)                                                                  \
        G_OBJECT_CLASS (t##_parent_class)->finalize (object);                                      \
    }                                                                                              \
                                                                                                   \
    static void t##_class_init (T##Class *klass)                                                   \
    {                                                                                              \
        GObjectClass *object_class = G_OBJECT_CLASS (klass);                                       \
        object_class->set_property = t##_set_property;                                             \
        object_class->get_property = t##_get_property;                                             \
        object_class->finalize = t##_finalize;                                                     \
        PROPS (LUMV_RPC_INSTALL)                                                                   \
        g_object_class_install_properties (object_class, N_PROPS, pspecs);                         \
    }                                                                                              \
                                                                                                   \
    static void t##_init (T *self)                                                                 \
    {                                                                                              \
        self->priv = (T##Private *)t##_get_instance_private (self);                                \
    }                                                                                              \
                                                                                                   \
    T *t##_construct (GType object_type)                                                           \
    {                                                                                              \
        return (T *)g_object_new (object_type, NULL);                                              \
    }                                                                                              \
                                                                                                   \
    T *t##_new (void)                                                                              \
    {                                                                                              \
        return t##_construct (t##_get_type ());                                                    \
    }

#endif
