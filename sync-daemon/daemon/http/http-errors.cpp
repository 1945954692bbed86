/*
 * Converts libcurl results and HTTP statuses into sync error ids, and builds and parses the pieces
 * of a request: URLs, JSON replies and escaped path text. The functions share no state and can be
 * called from any thread.
 */
#include "http-request.h"

#include <stdarg.h>

#include <string>

int curl_error_to_sync_error (int curl_error)
{
    // Any code not listed, including an unknown one, falls to the generic id 13, the same id that
    // 502, 503 and 504 get.
    switch (curl_error) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return 14;
    case CURLE_COULDNT_RESOLVE_HOST:
        return 15;
    case CURLE_COULDNT_CONNECT:
        return 16;
    case CURLE_OPERATION_TIMEDOUT:
        return 19;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return 17;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return 18;
    case CURLE_SEND_FAIL_REWIND:
        return 20;
    default:
        return 13;
    }
}

int http_status_to_sync_error (int status)
{
    switch (status) {
    case 400:
        return 28;
    case 403:
        return 10;
    case 404:
    case 500:
        return 21;
    case 502:
    case 503:
    case 504:
        return 13;
    case 443:
        return 12;
    case 444:
        return 24;
    case 445:
        return 25;
    /* 408 shares the id of 447 on purpose: the protocol does not count it
     * as a network error. */
    case 408:
    case 447:
        return 32;
    // Unlisted statuses get 28, the same id as 400.
    default:
        return 28;
    }
}

char *http_build_url (const char *host, int fileserver_direct, const char *path_format, ...)
{
    g_return_val_if_fail (host != nullptr, nullptr);
    g_return_val_if_fail (path_format != nullptr, nullptr);

    va_list args;
    va_start (args, path_format);
    char *path = g_strdup_vprintf (path_format, args);
    va_end (args);
    char *url = g_strconcat (host, fileserver_direct ? "/" : "/lumvhttp/", path, nullptr);
    g_free (path);
    return url;
}

json_t *http_reply_to_json (const char *data, gint64 size, std::string *error_text)
{
    // error_text must not be null. The caller owns the returned root and releases it with
    // json_decref.
    if (!data || size <= 0) {
        *error_text = "empty reply";
        return nullptr;
    }
    json_error_t jerr;
    json_t *root = json_loadb (data, (size_t)size, 0, &jerr);
    if (!root)
        *error_text = jerr.text;
    return root;
}

char *http_url_escape (const char *text)
{
    g_return_val_if_fail (text != nullptr, nullptr);

    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        // Each other byte, each byte of a multibyte UTF-8 character included, becomes %XX in upper
        // case. A space (0x20) becomes "%20".
        if (g_ascii_isalnum (c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return g_strdup (out.c_str ());
}
