/*
 * Sets a curl handle's proxy from the session's proxy settings before a request. It sets no proxy
 * when proxy use is off or the type or address is unset. Otherwise it sets up an HTTP proxy,
 * tunnelling for HTTPS, or a SOCKS5 proxy. It returns -1 only for a SOCKS proxy with a negative
 * port, so the request is refused instead of sent without the proxy.
 */
#include "http-request.h"

#include "lumivar-session.h"

int set_proxy_options (CURL *handle, HttpTxManager *mgr, gboolean is_https)
{
    LumivarSession *session = lumv;
    if (!session)
        return 0;

    /* Text settings may be replaced by RPC threads: read each one once. */
    const char *type = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_type));
    const char *addr = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_addr));
    const char *user = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_username));
    const char *passwd =
        static_cast<const char *> (g_atomic_pointer_get (&session->proxy_password));
    // The port is read directly, unlike the text settings.
    int port = session->proxy_port;

    if (!session->use_proxy || !type || !addr) {
        // Resets CURLOPT_PROXY to its default, so no proxy address set on this handle before stays
        // in effect.
        curl_easy_setopt (handle, CURLOPT_PROXY, (char *)nullptr);
        return 0;
    }

    if (g_strcmp0 (type, "http") == 0) {
        curl_easy_setopt (handle, CURLOPT_PROXYTYPE, (long)CURLPROXY_HTTP);
        // HTTPS requests go through a CONNECT tunnel on the proxy.
        if (is_https)
            curl_easy_setopt (handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt (handle, CURLOPT_PROXY, addr);
        // A port of 0 or less falls back to 80.
        curl_easy_setopt (handle, CURLOPT_PROXYPORT, (long)(port > 0 ? port : 80));
        if (user && passwd) {
            // Credentials are set only when both are given; the mask lets curl use whichever of
            // these schemes the proxy offers.
            curl_easy_setopt (handle, CURLOPT_PROXYAUTH,
                              (long)(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NEGOTIATE |
                                     CURLAUTH_NTLM | CURLAUTH_DIGEST_IE));
            curl_easy_setopt (handle, CURLOPT_PROXYUSERNAME, user);
            curl_easy_setopt (handle, CURLOPT_PROXYPASSWORD, passwd);
        }
        return 0;
    }

    if (g_strcmp0 (type, "socks") == 0) {
        if (port < 0) {
            /* Going direct would leave the proxy the user asked for. */
            g_warning ("SOCKS proxy %s is configured without a port; request not sent.\n", addr);
            return -1;
        }
        // With SOCKS5_HOSTNAME the proxy, not this host, resolves the server's name.
        curl_easy_setopt (handle, CURLOPT_PROXYTYPE, (long)CURLPROXY_SOCKS5_HOSTNAME);
        curl_easy_setopt (handle, CURLOPT_PROXY, addr);
        curl_easy_setopt (handle, CURLOPT_PROXYPORT, (long)port);
        // Empty strings are not passed, so an empty username or password sets nothing.
        if (user && user[0])
            curl_easy_setopt (handle, CURLOPT_PROXYUSERNAME, user);
        if (passwd && passwd[0])
            curl_easy_setopt (handle, CURLOPT_PROXYPASSWORD, passwd);
        return 0;
    }

    // Any other type returns 0 and leaves the handle's proxy options as they were.
    return 0;
}
