/*
 * zendel: typed calls by function name over a local pipe.
 *
 * A server process registers functions under a service name, each with a
 * signature (its return type followed by its parameter types). A client opens
 * the pipe, picks a service and calls functions by name with typed arguments;
 * the call blocks until the reply arrives.
 *
 * Server calling sequence:
 *   zendel_server_init (register_marshals)   -- once, before anything else
 *       register_marshals calls zendel_server_register_marshal per signature
 *   zendel_create_service ("svc")
 *   zendel_server_register_function ("svc", func, "name", signature)
 *   server = zendel_create_named_pipe_server ("\\\\.\\pipe\\name")
 *   zendel_named_pipe_server_start (server)  -- serves on its own threads
 *
 * Client calling sequence:
 *   pipe = zendel_create_named_pipe_client ("\\\\.\\pipe\\name")
 *   zendel_named_pipe_client_connect (pipe)  -- negative on failure
 *   client = zendel_client_with_named_pipe_transport (pipe, "svc")
 *   zendel_client_call__int (client, "fname", &error, 2, "string", "a", "int", 3)
 *   zendel_free_client_with_pipe_transport (client)  -- also frees the pipe
 *
 * Type words: "int" (32-bit), "int64", "string" (UTF-8 or NULL), "object"
 * (one GObject), "objlist" (a GList of GObjects), "json" (a json_t value).
 *
 * Wire format, so that any client can speak it:
 *   frame   = 4-byte unsigned little-endian length N, then N bytes of UTF-8
 *             JSON; N above 64 MiB closes the connection.
 *   request = {"service": "<name>", "request": ["<function>", arg1, ...]}
 *   reply   = {"ret": <value>} or {"err_code": <int>, "err_msg": "<text>"}
 *   Objects travel as JSON objects whose members are their properties by
 *   name; object lists as arrays of those.
 *   Failures of the library itself: unknown service 1, unknown function 2,
 *   malformed request 3. A connection carries any number of calls, one at a
 *   time; calls on different connections run concurrently.
 *
 * Listing: the library itself answers the function "list_functions" of the
 * reserved service "zendel" (no arguments; call it as a "json" function on
 * a client of that service) with every function the server registered, as
 * an array ordered by service and name of
 *   {"service": "<name>", "name": "<function>", "result": "<type word>",
 *    "params": ["<type word>", ...]}
 * so that a peer can check that the server has the functions, and the
 * signatures, it means to call. No server may create a service "zendel".
 *
 * Errors reach the client as a GError in the domain "zendel" (ZENDEL_ERROR)
 * for transport and library failures, and in the domain "zendel-remote"
 * (ZENDEL_REMOTE_ERROR) with the remote function's own code and message
 * otherwise. An error reply with err_code 1 to 3 always counts as the
 * library's own, so remote functions should use other codes.
 */
#ifndef ZENDEL_H
#define ZENDEL_H

#include <glib-object.h>
#include <jansson.h>

G_BEGIN_DECLS

#define ZENDEL_ERROR zendel_error_quark ()
GQuark zendel_error_quark (void);

/* Domain of errors that a remote function set. */
#define ZENDEL_REMOTE_ERROR zendel_remote_error_quark ()
GQuark zendel_remote_error_quark (void);

/* Codes of failures of the library itself. */
enum {
    ZENDEL_ERROR_UNKNOWN_SERVICE = 1,
    ZENDEL_ERROR_UNKNOWN_FUNCTION = 2,
    ZENDEL_ERROR_MALFORMED = 3,
    ZENDEL_ERROR_TRANSPORT = 4,
};

/* The built-in listing of registered functions (see above). */
#define ZENDEL_INTROSPECTION_SERVICE "zendel"
#define ZENDEL_LIST_FUNCTIONS "list_functions"

/* Largest frame either side accepts. */
#define ZENDEL_MAX_FRAME_LEN (64u * 1024u * 1024u)

/* Connections a server serves at once; further peers are closed at once. */
#define ZENDEL_MAX_CONNECTIONS 256

/* ------------------------------------------------------------------ server */

/* A marshal unpacks the request array (element 0 is the function name),
 * calls `func` and returns the reply text made by
 * zendel_marshal_set_ret_common, storing its length in `ret_len`. */
typedef gchar *(*ZendelMarshalFunc) (void *func, json_t *param_array, gsize *ret_len);

/* Prepares the server state and calls `register_marshals` once. */
void zendel_server_init (void (*register_marshals) (void));

/* Stores the marshal for `signature` (a key from zendel_compute_signature;
 * copied, the caller keeps it). */
void zendel_server_register_marshal (gchar *signature, ZendelMarshalFunc marshal);

/* Key of a call shape: return type word, parameter count, then that many
 * parameter type words. Equal inputs give equal keys. Caller frees. */
gchar *zendel_compute_signature (const gchar *ret_type, int pnum, ...);

/* Creates the service `name`; creating it twice is harmless. */
void zendel_create_service (const gchar *name);

/* Registers `func` as `fname` on `service`; calls run through the marshal
 * stored for `signature` (copied, the caller keeps it). Registering a name
 * again replaces the function. FALSE when the service or the marshal is
 * missing. */
gboolean zendel_server_register_function (const gchar *service, void *func, const gchar *fname,
                                          gchar *signature);

typedef struct _ZendelNamedPipeServer ZendelNamedPipeServer;

/* A server for the pipe `path` ("\\.\pipe\NAME"); NULL on failure. */
ZendelNamedPipeServer *zendel_create_named_pipe_server (const char *path);

/* Starts listening and returns at once: 0 on success, negative on failure.
 * Each connection is served on a thread of its own; only peers of this
 * process's user are accepted. */
int zendel_named_pipe_server_start (ZendelNamedPipeServer *server);

/* Stops accepting, closes every connection and frees the server. Calls in
 * progress finish first. */
void zendel_named_pipe_server_free (ZendelNamedPipeServer *server);

/* Arguments of a call, for marshals: element `index` of the request array
 * (1 is the first argument). An absent element, one of another JSON type or
 * an integer out of the type's range reads as 0; a string argument that is
 * absent or not a JSON string reads as NULL. The string belongs to
 * `param_array`. */
int zendel_param_get_int (json_t *param_array, int index);
gint64 zendel_param_get_int64 (json_t *param_array, int index);
const char *zendel_param_get_string (json_t *param_array, int index);

/* Store a function's result in the reply object. Ownership of `ret` passes
 * to the reply: strings are freed with g_free, objects unreferenced, lists
 * freed with their objects, JSON values decreffed. */
void zendel_set_int_to_ret_object (json_t *object, json_int_t ret);
void zendel_set_string_to_ret_object (json_t *object, gchar *ret);
void zendel_set_object_to_ret_object (json_t *object, GObject *ret);
void zendel_set_objlist_to_ret_object (json_t *object, GList *ret);
void zendel_set_json_to_ret_object (json_t *object, json_t *ret);

/* Turns the reply object and the function's error (if set) into the reply
 * text (g_free) and sets `len`. Takes ownership of neither: the marshal
 * decrefs the object and frees the error afterwards. */
gchar *zendel_marshal_set_ret_common (json_t *object, gsize *len, GError *error);

/* The JSON form of an object: its readable properties by name. */
json_t *zendel_object_to_json (GObject *object);

/* A new object of `type` whose properties are set from the members of
 * `json` (unknown members and mistyped values are skipped). */
GObject *zendel_json_to_object (json_t *json, GType type);

/* ------------------------------------------------------------------ client */

typedef struct _ZendelNamedPipeClient ZendelNamedPipeClient;
typedef struct _ZendelClient ZendelClient;

ZendelNamedPipeClient *zendel_create_named_pipe_client (const char *path);

/* Opens the pipe: 0 on success, negative when it cannot be opened. */
int zendel_named_pipe_client_connect (ZendelNamedPipeClient *client);

/* Closes and frees a pipe client that no RPC client owns. */
void zendel_free_named_pipe_client (ZendelNamedPipeClient *client);

/* An RPC client for `service` that owns `pipe_client`. */
ZendelClient *zendel_client_with_named_pipe_transport (ZendelNamedPipeClient *pipe_client,
                                                       const char *service);

/* Closes and frees the client and its pipe, also after a failed connect. */
void zendel_free_client_with_pipe_transport (ZendelClient *client);

/* Calls `fname` with `n_params` arguments, each given as a type word
 * ("int", "int64" or "string") followed by its value (an int, a gint64 --
 * cast literals --, or a UTF-8 string or NULL). Block until the reply.
 * A connection that broke stays broken: every later call fails with
 * ZENDEL_ERROR_TRANSPORT and the caller makes a new client.
 * On failure `error` is set: integer calls then give -1, the others NULL.
 * A client serialises its own calls; share one across threads freely. */
int zendel_client_call__int (ZendelClient *client, const char *fname, GError **error, int n_params,
                             ...);
gint64 zendel_client_call__int64 (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...);
/* Caller frees with g_free. */
char *zendel_client_call__string (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...);
/* Caller unrefs. */
GObject *zendel_client_call__object (ZendelClient *client, const char *fname, GType object_type,
                                     GError **error, int n_params, ...);
/* Caller frees the list and unrefs its objects. */
GList *zendel_client_call__objlist (ZendelClient *client, const char *fname, GType object_type,
                                    GError **error, int n_params, ...);
/* Caller decrefs. */
json_t *zendel_client_call__json (ZendelClient *client, const char *fname, GError **error,
                                  int n_params, ...);

G_END_DECLS

#endif
