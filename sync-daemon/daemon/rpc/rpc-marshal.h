/*
 * Marshals between the RPC library and the RPC functions.
 *
 * A marshal belongs to one signature (result type word, then parameter type
 * words). It reads each argument of the request array by its type word
 * ("int" and "int64" from a JSON integer, else 0; "string" from a JSON
 * string, else NULL), calls the function with the arguments and an error
 * out-parameter, and turns result and error into the reply text.
 *
 * The C++ type of a function decides its signature (RpcMarshal<F>), so a
 * function can only be registered under the signature it really has.
 * lumv_rpc_register_marshals hands the library one marshal for each
 * signature of a fixed set; registering a function whose signature is not
 * in the set fails.
 *
 * Calling sequence: zendel_server_init (lumv_rpc_register_marshals), then
 * zendel_server_register_function (..., RpcMarshal<F>::signature ()).
 */
#ifndef LUMV_RPC_MARSHAL_H
#define LUMV_RPC_MARSHAL_H

#include <glib-object.h>
#include <jansson.h>
#include <limits.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zendel.h"

/* Registers the marshal of every signature of the fixed set. */
void lumv_rpc_register_marshals (void);

/* How a parameter type travels: its type word and how it is read from the
 * request array. */
template <typename T> struct RpcParam;

template <> struct RpcParam<int> {
    static constexpr const char *word = "int";
    static int read (json_t *params, size_t i)
    {
        json_t *v = json_array_get (params, i);
        if (!json_is_integer (v))
            return 0;
        json_int_t n = json_integer_value (v);
        return n < INT_MIN || n > INT_MAX ? 0 : (int)n;
    }
};

template <> struct RpcParam<gint64> {
    static constexpr const char *word = "int64";
    static gint64 read (json_t *params, size_t i)
    {
        json_t *v = json_array_get (params, i);
        return json_is_integer (v) ? (gint64)json_integer_value (v) : 0;
    }
};

template <> struct RpcParam<const char *> {
    static constexpr const char *word = "string";
    static const char *read (json_t *params, size_t i)
    {
        // Owned by the request array, which outlives the call.
        return json_string_value (json_array_get (params, i));
    }
};

/* How a result type travels: its type word and the setter that hands it to
 * the reply object. */
template <typename T> struct RpcResult;

template <> struct RpcResult<int> {
    static constexpr const char *word = "int";
    static void store (json_t *obj, int v) { zendel_set_int_to_ret_object (obj, v); }
};

template <> struct RpcResult<gint64> {
    static constexpr const char *word = "int64";
    static void store (json_t *obj, gint64 v) { zendel_set_int_to_ret_object (obj, v); }
};

template <> struct RpcResult<char *> {
    static constexpr const char *word = "string";
    static void store (json_t *obj, char *v) { zendel_set_string_to_ret_object (obj, v); }
};

template <> struct RpcResult<GObject *> {
    static constexpr const char *word = "object";
    static void store (json_t *obj, GObject *v) { zendel_set_object_to_ret_object (obj, v); }
};

template <> struct RpcResult<GList *> {
    static constexpr const char *word = "objlist";
    static void store (json_t *obj, GList *v) { zendel_set_objlist_to_ret_object (obj, v); }
};

template <> struct RpcResult<json_t *> {
    static constexpr const char *word = "json";
    static void store (json_t *obj, json_t *v) { zendel_set_json_to_ret_object (obj, v); }
};

/* The marshal of functions of type F = Ret (Params..., GError **). */
template <typename F> struct RpcMarshal;

template <typename Ret, typename... Args> struct RpcMarshal<Ret (Args...)> {
    using Func = Ret (*) (Args...);
    using ArgTuple = std::tuple<Args...>;
    static constexpr size_t n_params = sizeof...(Args) - 1;
    static_assert (sizeof...(Args) >= 1 &&
                       std::is_same_v<std::tuple_element_t<n_params, ArgTuple>, GError **>,
                   "an RPC function ends with its GError ** out-parameter");
    template <size_t I> using Param = std::tuple_element_t<I, ArgTuple>;

    /* The library's key of this signature; caller frees. */
    static gchar *signature () { return signature_of (std::make_index_sequence<n_params> ()); }

    /* Element 0 of `params` is the function name; arguments follow. */
    static gchar *call (void *func, json_t *params, gsize *ret_len)
    {
        GError *error = NULL;
        Ret ret = invoke (reinterpret_cast<Func> (func), params, &error,
                          std::make_index_sequence<n_params> ());
        json_t *obj = json_object ();
        RpcResult<Ret>::store (obj, ret);
        gchar *reply = zendel_marshal_set_ret_common (obj, ret_len, error);
        json_decref (obj);
        g_clear_error (&error);
        return reply;
    }

private:
    template <size_t... I> static gchar *signature_of (std::index_sequence<I...>)
    {
        return zendel_compute_signature (RpcResult<Ret>::word, (int)n_params,
                                         RpcParam<Param<I>>::word...);
    }

    template <size_t... I>
    static Ret invoke (Func f, [[maybe_unused]] json_t *params, GError **error,
                       std::index_sequence<I...>)
    {
        return f (RpcParam<Param<I>>::read (params, I + 1)..., error);
    }
};

#endif
