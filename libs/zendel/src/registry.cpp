/*
 * The server's table of marshals and services, and the dispatch of one
 * request to the function it names.
 */
#include "internal.h"
#include "zendel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// One registered function. dispatch_request hands `func` and the whole request array, whose
// element 0 is the function name, to `marshal`, and sends back the text that `marshal` returns.
struct Function {
    void *func;
    ZendelMarshalFunc marshal;
    // The key it was registered under, for the listing.
    std::string signature;
};

// Maps a function name to its entry; each service has one table.
typedef std::unordered_map<std::string, Function> FunctionTable;

// One mutex guards both maps. Marshals are keyed by the exact signature text from
// zendel_compute_signature, and services by name.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ZendelMarshalFunc> marshals;
    std::unordered_map<std::string, FunctionTable> services;
};

// Never destroyed: connection threads may still look functions up while
// the process exits.
Registry &registry ()
{
    // C++ makes this first initialisation thread-safe, so threads that call in at the same time
    // share one Registry.
    static Registry *reg = new Registry;
    return *reg;
}

// Finds `fname` on `service`; 0, or the library's error code.
int lookup (const std::string &service, const std::string &fname, Function *out)
{
    // Copies the entry out under the lock. The caller then runs the function without the lock, and
    // a registration that replaces the entry meanwhile does not touch the copy. An unknown service
    // is reported before the function name is looked at.
    Registry &reg = registry ();
    std::lock_guard<std::mutex> lock (reg.mutex);
    auto svc = reg.services.find (service);
    if (svc == reg.services.end ())
        return ZENDEL_ERROR_UNKNOWN_SERVICE;
    auto fn = svc->second.find (fname);
    if (fn == svc->second.end ())
        return ZENDEL_ERROR_UNKNOWN_FUNCTION;
    *out = fn->second;
    return 0;
}

// {"result": word, "params": [words]} of a key made by
// zendel_compute_signature ("ret:count:type,type").
json_t *signature_json (const std::string &key)
{
    // Example: "int:2:string,int64" gives result "int" and params ["string","int64"]. "int:0:"
    // gives params [], and "int:1:" gives [""], one parameter with an empty type. A key with no
    // colon becomes the whole result.
    json_t *out = json_object ();
    json_t *params = json_array ();
    size_t first = key.find (':');
    size_t second = first == std::string::npos ? first : key.find (':', first + 1);
    json_object_set_new (out, "result", zendel::json_text (key.substr (0, first).c_str ()));
    // atoi reads the count's digits and stops at the second colon.
    if (second != std::string::npos && std::atoi (key.c_str () + first + 1) > 0) {
        std::string rest = key.substr (second + 1);
        size_t start = 0;
        for (;;) {
            size_t comma = rest.find (',', start);
            json_array_append_new (params,
                                   zendel::json_text (rest.substr (start, comma - start).c_str ()));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    json_object_set_new (out, "params", params);
    return out;
}

// The reply to the built-in listing: every registered function, ordered by
// service and name.
std::string list_functions_reply ()
{
    // Rows are copied under the lock, so sorting and building the JSON happen after the lock is
    // released.
    struct Row {
        std::string service, name, signature;
    };
    std::vector<Row> rows;
    {
        Registry &reg = registry ();
        std::lock_guard<std::mutex> lock (reg.mutex);
        for (const auto &svc : reg.services)
            for (const auto &fn : svc.second)
                rows.push_back (Row{svc.first, fn.first, fn.second.signature});
    }
    // The maps iterate in no set order; sorting makes the listing the same on every call.
    std::sort (rows.begin (), rows.end (), [] (const Row &a, const Row &b) {
        return a.service != b.service ? a.service < b.service : a.name < b.name;
    });
    json_t *list = json_array ();
    for (const Row &row : rows) {
        json_t *item = signature_json (row.signature);
        json_object_set_new (item, "service", zendel::json_text (row.service.c_str ()));
        json_object_set_new (item, "name", zendel::json_text (row.name.c_str ()));
        json_array_append_new (list, item);
    }
    json_t *reply = json_object ();
    // The list sits under "ret", the same key where a marshal's reply keeps its result.
    json_object_set_new (reply, "ret", list);
    char *text = json_dumps (reply, JSON_COMPACT);
    // A failed dump gives an empty reply.
    std::string out = text ? text : "";
    free (text);
    json_decref (reply);
    return out;
}

} // namespace

// The registry is made before the callback runs, so the marshals the callback registers find it
// ready.
void zendel_server_init (void (*register_marshals) (void))
{
    registry ();
    if (register_marshals)
        register_marshals ();
}

// A second marshal under the same signature replaces the first only for later registrations.
// Functions already registered keep the marshal pointer they copied.
void zendel_server_register_marshal (gchar *signature, ZendelMarshalFunc marshal)
{
    g_return_if_fail (signature != NULL);
    g_return_if_fail (marshal != NULL);
    Registry &reg = registry ();
    std::lock_guard<std::mutex> lock (reg.mutex);
    reg.marshals[signature] = marshal;
}

// Example: ("int", 2, "string", NULL) gives "int:2:string," and ("void", 0) gives "void:0:". The
// caller frees the result with g_free. The same text must be passed to both registration calls for
// them to match.
gchar *zendel_compute_signature (const gchar *ret_type, int pnum, ...)
{
    g_return_val_if_fail (ret_type != NULL, NULL);
    g_return_val_if_fail (pnum >= 0, NULL);
    // "ret:count:type,type" -- the count keeps "()" apart from "(none)".
    std::string key = std::string (ret_type) + ":" + std::to_string (pnum) + ":";
    va_list ap;
    va_start (ap, pnum);
    for (int i = 0; i < pnum; i++) {
        const char *type = va_arg (ap, const char *);
        if (i > 0)
            key += ",";
        key += type ? type : "";
    }
    va_end (ap);
    return g_strdup (key.c_str ());
}

// The introspection name is refused so the built-in listing cannot be shadowed. emplace leaves an
// existing service and its functions as they are.
void zendel_create_service (const gchar *name)
{
    g_return_if_fail (name != NULL);
    if (g_strcmp0 (name, ZENDEL_INTROSPECTION_SERVICE) == 0) {
        g_warning ("The service name %s is the library's own", name);
        return;
    }
    Registry &reg = registry ();
    std::lock_guard<std::mutex> lock (reg.mutex);
    reg.services.emplace (name, FunctionTable ());
}

// The service and a marshal for exactly this signature must both exist first. A second
// registration of `fname` on the same service replaces the first.
gboolean zendel_server_register_function (const gchar *service, void *func, const gchar *fname,
                                          gchar *signature)
{
    g_return_val_if_fail (service != NULL, FALSE);
    g_return_val_if_fail (func != NULL, FALSE);
    g_return_val_if_fail (fname != NULL, FALSE);
    g_return_val_if_fail (signature != NULL, FALSE);

    Registry &reg = registry ();
    std::lock_guard<std::mutex> lock (reg.mutex);
    auto svc = reg.services.find (service);
    if (svc == reg.services.end ()) {
        g_warning ("Cannot register %s: no service %s", fname, service);
        return FALSE;
    }
    auto m = reg.marshals.find (signature);
    if (m == reg.marshals.end ()) {
        g_warning ("Cannot register %s: no marshal for signature %s", fname, signature);
        return FALSE;
    }
    svc->second[fname] = Function{func, m->second, signature};
    return TRUE;
}

namespace zendel {

// A request is {"service": name, "request": [fname, args...]}. The checks run in order, and the
// first one that fails picks the error. Bad requests get an error reply here instead of an
// exception or an empty string.
std::string dispatch_request (const std::string &request)
{
    json_error_t jerr;
    json_t *root = json_loadb (request.data (), request.size (), 0, &jerr);
    if (!root)
        return error_reply (ZENDEL_ERROR_MALFORMED, std::string ("Invalid JSON: ") + jerr.text);

    std::string reply;
    // These lookups run before root's type is checked. On a non-object root jansson yields NULL,
    // and the first branch reports it.
    json_t *service = json_object_get (root, "service");
    json_t *params = json_object_get (root, "request");
    json_t *fname = json_array_get (params, 0);
    Function fn;
    int code;
    if (!json_is_object (root)) {
        reply = error_reply (ZENDEL_ERROR_MALFORMED, "Request is not a JSON object");
    } else if (!json_is_string (service)) {
        reply = error_reply (ZENDEL_ERROR_MALFORMED, "Request has no service name");
    } else if (!json_is_array (params)) {
        reply = error_reply (ZENDEL_ERROR_MALFORMED, "Request has no argument array");
    } else if (!json_is_string (fname)) {
        reply = error_reply (ZENDEL_ERROR_MALFORMED, "Request has no function name");
    } else if (g_strcmp0 (json_string_value (service), ZENDEL_INTROSPECTION_SERVICE) == 0 &&
               g_strcmp0 (json_string_value (fname), ZENDEL_LIST_FUNCTIONS) == 0) {
        reply = list_functions_reply ();
    } else if ((code = lookup (json_string_value (service), json_string_value (fname), &fn)) != 0) {
        if (code == ZENDEL_ERROR_UNKNOWN_SERVICE)
            reply =
                error_reply (code, std::string ("Unknown service ") + json_string_value (service));
        else
            reply =
                error_reply (code, std::string ("Unknown function ") + json_string_value (fname));
    } else {
        gsize len = 0;
        // The marshal gets the whole array, with the name at index 0.
        gchar *text = fn.marshal (fn.func, params, &len);
        if (text) {
            // The text is JSON and holds no NUL; trust that over `len`.
            reply = text;
            g_free (text);
        } else {
            g_warning ("The marshal of %s gave no reply", json_string_value (fname));
            reply = error_reply (ZENDEL_ERROR_MALFORMED, "The function gave no reply");
        }
    }
    // root owns `params`, so it is released only after the marshal has run; the reply is already a
    // copy.
    json_decref (root);
    return reply;
}

} // namespace zendel
