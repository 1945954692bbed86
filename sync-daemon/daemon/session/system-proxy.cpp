// The proxy that the client found in the system settings, handed over in
// "system-proxy.txt" of the data folder.
#include "lumivar-session.h"

#include "fs-layer.h"
#include "log.h"

#include <errno.h>
#include <jansson.h>
#include <string.h>

int load_system_proxy (LumivarSession *session)
{
    g_return_val_if_fail (session != nullptr, -1);

    char *path = g_build_filename (session->lumv_dir, "system-proxy.txt", nullptr);
    json_t *obj = nullptr;
    json_error_t jerror;
    const char *type;
    int ret = -1;
    gsize len = 0;
    // 1 << 20 (1048576 bytes) is passed as the size bound and `len` receives the byte count for
    // json_loadb; on NULL, errno separates a missing file (ENOENT) from other failures.
    char *data = lumv_fs_read_file (session->fs, path, 1 << 20, &len);

    if (!data) {
        if (errno == ENOENT)
            g_warning ("Can't load system proxy: file %s doesn't exist\n", path);
        else
            g_warning ("Failed to load system proxy information: %s\n", strerror (errno));
        goto out;
    }

    obj = json_loadb (data, len, 0, &jerror);
    if (!obj) {
        // jansson may leave jerror.text empty, hence the two log forms.
        if (jerror.text[0])
            g_warning ("Failed to load system proxy information: %s.\n", jerror.text);
        else
            g_warning ("Failed to load system proxy information\n");
        goto out;
    }

    type = json_string_value (json_object_get (obj, "type"));
    if (!type) {
        g_warning ("Failed to load system proxy information: proxy type missing\n");
        goto out;
    }
    // "none" is success without a proxy: the proxy settings already in the session are left as
    // they were.
    if (g_strcmp0 (type, "none") == 0) {
        ret = 0;
        goto out;
    }
    if (g_strcmp0 (type, "http") != 0 && g_strcmp0 (type, "socks") != 0) {
        g_warning ("Failed to load system proxy information: invalid proxy type %s\n", type);
        goto out;
    }

    // Only "http" and "socks" reach here. A missing or non-string "addr", "username" or "password"
    // gives NULL from json_string_value, which clears that setting; a missing "port" gives 0.
    lumivar_session_replace_text (&session->proxy_type, type);
    lumivar_session_replace_text (&session->proxy_addr,
                                  json_string_value (json_object_get (obj, "addr")));
    session->proxy_port = (int)json_integer_value (json_object_get (obj, "port"));
    lumivar_session_replace_text (&session->proxy_username,
                                  json_string_value (json_object_get (obj, "username")));
    lumivar_session_replace_text (&session->proxy_password,
                                  json_string_value (json_object_get (obj, "password")));
    ret = 0;

// Every outcome, success or failure, frees the file text, the JSON object and the path here.
out:
    g_free (data);
    if (obj)
        json_decref (obj);
    g_free (path);
    return ret;
}
