/*
 * The client half: one connection per RPC client, one call at a time.
 *
 * Any failure on the connection (a write or read that fails, a reply frame
 * above the limit, a reply that is not a JSON object) closes it: the
 * stream can no longer be trusted, and the caller replaces the client.
 */
#include "frame.h"
#include "internal.h"
#include "platform/pipe.h"
#include "zendel.h"
#include "zendel-connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

// The pipe's path and descriptor. fd is -1 before a successful connect and after close_connection,
// and no call reconnects it.
struct _ZendelNamedPipeClient {
    std::string path;
    int fd = -1;
    // Guards the closing of `fd` against zendel_client_interrupt, which
    // cannot take the client's mutex (a call holds it while it waits for
    // its reply): a descriptor number closed and reused meanwhile must not
    // be shut down.
    std::mutex fd_mutex;
    // Set by zendel_client_interrupt under fd_mutex and never cleared; connect checks it under the
    // same lock.
    bool interrupted = false;
};

// Owns `pipe`. A call holds `mutex` from writing its request to reading the reply, so threads that
// share a client never interleave frames or take each other's replies.
struct _ZendelClient {
    ZendelNamedPipeClient *pipe;
    std::string service;
    std::mutex mutex;
};

// Only copies the path; fd stays -1 until zendel_named_pipe_client_connect.
ZendelNamedPipeClient *zendel_create_named_pipe_client (const char *path)
{
    g_return_val_if_fail (path != NULL, NULL);
    auto *client = new ZendelNamedPipeClient;
    client->path = path;
    return client;
}

// Returns 0 at once when already open. The possibly slow pipe_connect runs without fd_mutex, so an
// interrupt never waits for it; only publishing the descriptor is locked.
int zendel_named_pipe_client_connect (ZendelNamedPipeClient *client)
{
    g_return_val_if_fail (client != NULL, -1);
    if (client->fd >= 0)
        return 0;
    std::string err;
    int fd = platform::pipe_connect (client->path, &err);
    if (fd < 0) {
        // Callers probe for a server that may not run yet: no warning.
        g_debug ("Cannot connect to the pipe %s: %s", client->path.c_str (), err.c_str ());
        return -1;
    }
    std::lock_guard<std::mutex> lock (client->fd_mutex);
    // An interrupt that came during pipe_connect saw fd -1 and shut nothing down, so this flag is
    // what keeps the new descriptor from being used.
    if (client->interrupted) {
        close (fd);
        return -1;
    }
    client->fd = fd;
    return 0;
}

// Takes neither lock, so no call or interrupt may still run on this pipe client. NULL is ignored.
void zendel_free_named_pipe_client (ZendelNamedPipeClient *client)
{
    if (!client)
        return;
    if (client->fd >= 0)
        close (client->fd);
    delete client;
}

// Takes ownership of pipe_client and copies the service name; it does not connect, and a call on a
// pipe that never connected fails with ZENDEL_ERROR_TRANSPORT.
ZendelClient *zendel_client_with_named_pipe_transport (ZendelNamedPipeClient *pipe_client,
                                                       const char *service)
{
    g_return_val_if_fail (pipe_client != NULL, NULL);
    g_return_val_if_fail (service != NULL, NULL);
    auto *client = new ZendelClient;
    client->pipe = pipe_client;
    client->service = service;
    return client;
}

void zendel_free_client_with_pipe_transport (ZendelClient *client)
{
    if (!client)
        return;
    zendel_free_named_pipe_client (client->pipe);
    delete client;
}

// Takes only fd_mutex, never client->mutex, so it returns while a call still holds the client and
// waits for its reply.
void zendel_client_interrupt (ZendelClient *client)
{
    if (!client)
        return;
    std::lock_guard<std::mutex> lock (client->pipe->fd_mutex);
    client->pipe->interrupted = true;
    // The descriptor stays open (the call that owns it closes it): a read
    // or write waiting on it, or started later, fails at once.
    if (client->pipe->fd >= 0)
        shutdown (client->pipe->fd, SHUT_RDWR);
}

// Locking client->mutex waits for a call in progress; a call that found the connection broken has
// set fd to -1 by then.
gboolean zendel_client_is_connected (ZendelClient *client)
{
    if (!client)
        return FALSE;
    std::lock_guard<std::mutex> lock (client->mutex);
    return client->pipe->fd >= 0;
}

namespace {

// Runs under client->mutex from call_remote; afterwards fd reads -1, so every later call fails as
// not connected instead of using a stale descriptor number.
void close_connection (ZendelClient *client)
{
    std::lock_guard<std::mutex> lock (client->pipe->fd_mutex);
    if (client->pipe->fd >= 0) {
        close (client->pipe->fd);
        client->pipe->fd = -1;
    }
}

// The request array [fname, args...] from the caller's type words and
// values; NULL with `error` set for an unknown type word or a string that
// is not UTF-8.
json_t *build_params (const char *fname, GError **error, int n_params, va_list ap)
{
    // Element 0 is the function name; arguments start at index 1, where marshals read them.
    json_t *params = json_array ();
    json_array_append_new (params, json_string (fname));
    for (int i = 0; i < n_params; i++) {
        const char *type = va_arg (ap, const char *);
        json_t *arg = NULL;
        if (g_strcmp0 (type, "int") == 0) {
            // Each va_arg must match the caller's value: an int literal passed for "int64" would
            // be read with the wrong width and shift every later argument.
            arg = json_integer (va_arg (ap, int));
        } else if (g_strcmp0 (type, "int64") == 0) {
            arg = json_integer (va_arg (ap, gint64));
        } else if (g_strcmp0 (type, "string") == 0) {
            const char *s = va_arg (ap, const char *);
            // NULL travels as JSON null; json_string gives NULL for text that is not UTF-8, the
            // case tested next.
            arg = s ? json_string (s) : json_null ();
            if (!arg) {
                g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED,
                             "Argument %d of %s is not UTF-8", i + 1, fname);
                json_decref (params);
                return NULL;
            }
        } else {
            // The remaining arguments cannot be read without their type.
            g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED,
                         "Argument %d of %s has an unknown type %s", i + 1, fname,
                         type ? type : "(null)");
            json_decref (params);
            return NULL;
        }
        json_array_append_new (params, arg);
    }
    return params;
}

// Runs one call and returns the reply's "ret" value (a new reference; JSON
// null when absent), or NULL with `error` set.
json_t *call_remote (ZendelClient *client, const char *fname, GError **error, int n_params,
                     va_list ap)
{
    // Checked before the va_list is read, so a bad call sends nothing.
    if (!client || !fname || n_params < 0) {
        g_critical ("%s: client, fname or n_params is wrong", G_STRFUNC);
        g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED, "Invalid call");
        return NULL;
    }
    json_t *params = build_params (fname, error, n_params, ap);
    if (!params)
        return NULL;
    // Encoding happens before client->mutex is taken, so other threads wait only for the exchange
    // on the wire.
    json_t *request = json_object ();
    json_object_set_new (request, "service", json_string (client->service.c_str ()));
    json_object_set_new (request, "request", params);
    char *text = json_dumps (request, JSON_COMPACT);
    json_decref (request);
    if (!text) {
        g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED, "Cannot encode the call of %s",
                     fname);
        return NULL;
    }
    std::string out = text;
    free (text);

    std::string in;
    {
        std::lock_guard<std::mutex> lock (client->mutex);
        // The pipe never connected, or an earlier call closed it after a failure (an interrupt
        // makes the waiting call fail); no reconnect is tried.
        if (client->pipe->fd < 0) {
            g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_TRANSPORT,
                         "Not connected to the pipe %s", client->pipe->path.c_str ());
            return NULL;
        }
        int rc = zendel::frame_write (client->pipe->fd, out.data (), out.size ());
        // frame_write refused before writing any byte, so the stream is still aligned: only this
        // call fails and the connection stays open.
        if (rc == zendel::FRAME_TOO_LONG) {
            g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED, "The call of %s is too large",
                         fname);
            return NULL;
        }
        if (rc == zendel::FRAME_OK)
            rc = zendel::frame_read (client->pipe->fd, &in);
        // Any other status closes the connection: a failed write may leave half a frame behind,
        // and a broken or oversized reply leaves the read position inside the stream unknown.
        if (rc != zendel::FRAME_OK) {
            close_connection (client);
            g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_TRANSPORT,
                         "The connection to the pipe %s broke", client->pipe->path.c_str ());
            return NULL;
        }

        // Text that is not JSON gives NULL, which json_decref accepts; an array or scalar reply is
        // just as unusable, so both close the connection.
        json_t *reply = json_loadb (in.data (), in.size (), 0, NULL);
        if (!json_is_object (reply)) {
            json_decref (reply);
            close_connection (client);
            g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_TRANSPORT,
                         "Invalid reply to %s on the pipe %s", fname, client->pipe->path.c_str ());
            return NULL;
        }
        in.clear ();

        json_t *code = json_object_get (reply, "err_code");
        if (code) {
            // Example: err_code 2 gives ZENDEL_ERROR code 2; 7 gives ZENDEL_REMOTE_ERROR code 7;
            // 2^40 does not fit an int and becomes remote code -1; a non-integer err_code reads as
            // 0, remote code 0.
            json_int_t c = json_integer_value (code);
            const char *msg = json_string_value (json_object_get (reply, "err_msg"));
            int icode = c < INT_MIN || c > INT_MAX ? -1 : int (c);
            GQuark domain = icode >= ZENDEL_ERROR_UNKNOWN_SERVICE && icode <= ZENDEL_ERROR_MALFORMED
                                ? ZENDEL_ERROR
                                : ZENDEL_REMOTE_ERROR;
            g_set_error_literal (error, domain, icode, msg ? msg : "");
            json_decref (reply);
            return NULL;
        }
        // An absent "ret" counts as JSON null; the incref keeps the value alive after reply is
        // decreffed.
        json_t *ret = json_object_get (reply, "ret");
        ret = ret ? json_incref (ret) : json_null ();
        json_decref (reply);
        return ret;
    }
}

// Uses the transport code although the connection stays open: the frame was read whole, only its
// value has the wrong type.
void set_bad_reply (GError **error, const char *fname, const char *want)
{
    g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_TRANSPORT, "The reply to %s is not %s", fname,
                 want);
}

// Turns an array of JSON objects into a list of `type` objects; false when
// an element is not an object.
bool objects_from_array (json_t *array, GType type, GList **out)
{
    // Prepending and then reversing keeps the array's order; an empty array gives a NULL list and
    // true, and on failure the objects made so far are released and *out is left untouched.
    GList *list = NULL;
    size_t i;
    json_t *item;
    json_array_foreach (array, i, item) {
        GObject *obj = zendel_json_to_object (item, type);
        if (!obj) {
            g_list_free_full (list, g_object_unref);
            return false;
        }
        list = g_list_prepend (list, obj);
    }
    *out = g_list_reverse (list);
    return true;
}

// Checked before the call, so a type that cannot be instantiated fails locally and nothing is
// sent.
bool valid_object_type (GType type, GError **error)
{
    if (G_TYPE_IS_OBJECT (type) && !G_TYPE_IS_ABSTRACT (type))
        return true;
    g_critical ("%s: object_type is not an instantiable GObject type", G_STRFUNC);
    g_set_error (error, ZENDEL_ERROR, ZENDEL_ERROR_MALFORMED, "Invalid object type");
    return false;
}

} // namespace

// -1 is also a valid result, so only `error` tells a failure apart.
int zendel_client_call__int (ZendelClient *client, const char *fname, GError **error, int n_params,
                             ...)
{
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    if (!ret)
        return -1;
    // json_integer_value gives 0 for a non-integer, so reading v before the type test is harmless;
    // the range test refuses, for example, 3000000000, which fits json_int_t but not int.
    json_int_t v = json_integer_value (ret);
    bool ok = json_is_integer (ret) && v >= INT_MIN && v <= INT_MAX;
    json_decref (ret);
    if (!ok) {
        set_bad_reply (error, fname, "an int");
        return -1;
    }
    return int (v);
}

gint64 zendel_client_call__int64 (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...)
{
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    if (!ret)
        return -1;
    // A null or absent "ret" is not an integer, so it fails here as a bad reply.
    bool ok = json_is_integer (ret);
    gint64 v = json_integer_value (ret);
    json_decref (ret);
    if (!ok) {
        set_bad_reply (error, fname, "an integer");
        return -1;
    }
    return v;
}

char *zendel_client_call__string (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...)
{
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    if (!ret)
        return NULL;
    char *out = NULL;
    // Unlike the integer calls, a null or absent "ret" gives NULL with no error set.
    if (json_is_string (ret))
        out = g_strdup (json_string_value (ret));
    else if (!json_is_null (ret))
        set_bad_reply (error, fname, "a string");
    json_decref (ret);
    return out;
}

GObject *zendel_client_call__object (ZendelClient *client, const char *fname, GType object_type,
                                     GError **error, int n_params, ...)
{
    if (!valid_object_type (object_type, error))
        return NULL;
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    if (!ret)
        return NULL;
    GObject *out = NULL;
    // A null result gives NULL without an error.
    if (json_is_object (ret))
        out = zendel_json_to_object (ret, object_type);
    else if (!json_is_null (ret))
        set_bad_reply (error, fname, "an object");
    json_decref (ret);
    return out;
}

GList *zendel_client_call__objlist (ZendelClient *client, const char *fname, GType object_type,
                                    GError **error, int n_params, ...)
{
    if (!valid_object_type (object_type, error))
        return NULL;
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    if (!ret)
        return NULL;
    GList *out = NULL;
    // Null, an empty array and a failure all give NULL; only `error` marks the failure, and one
    // non-object element fails the whole list.
    if (!json_is_null (ret) &&
        !(json_is_array (ret) && objects_from_array (ret, object_type, &out)))
        set_bad_reply (error, fname, "a list of objects");
    json_decref (ret);
    return out;
}

json_t *zendel_client_call__json (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...)
{
    va_list ap;
    va_start (ap, n_params);
    json_t *ret = call_remote (client, fname, error, n_params, ap);
    va_end (ap);
    // A null or absent result gives NULL with no error set; a failed call's NULL passes this test
    // unchanged, so only `error` tells the two apart.
    if (json_is_null (ret)) {
        json_decref (ret);
        return NULL;
    }
    return ret;
}
