// The proxy of a notification connection, from the session's settings.
#include "notif-internal.h"

#include "lumivar-session.h"

#include <libwebsockets.h>

#include <string.h>

namespace {

/* Both credentials present and not empty. */
gboolean has_credentials (const char *user, const char *passwd)
{
    return user && user[0] && passwd && passwd[0];
}

/* "user:password@host:port", or the address alone with the port given
 * separately. The websocket library takes everything before the last '@'
 * as the credentials and sends it as it is: escaping them would send
 * different credentials. */
void fill_proxy (NotifProxy *proxy, int kind, const char *addr, int port, const char *user,
                 const char *passwd)
{
    proxy->kind = kind;
    if (has_credentials (user, passwd)) {
        proxy->address = g_strdup_printf ("%s:%s@%s:%d", user, passwd, addr, port);
        proxy->port = 0;
    } else {
        proxy->address = g_strdup (addr);
        proxy->port = (unsigned int)port;
    }
}

} // namespace

int notif_proxy_from_session (LumivarSession *session, NotifProxy *proxy)
{
    proxy->kind = 0;
    proxy->address = nullptr;
    proxy->port = 0;
    if (!session)
        return 0;

    /* Text settings may be replaced by RPC threads: read each one once. */
    const char *type = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_type));
    const char *addr = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_addr));
    const char *user = static_cast<const char *> (g_atomic_pointer_get (&session->proxy_username));
    const char *passwd =
        static_cast<const char *> (g_atomic_pointer_get (&session->proxy_password));
    int port = session->proxy_port;

    if (!session->use_proxy || !type || !addr)
        return 0;

    if (g_strcmp0 (type, "http") == 0) {
        fill_proxy (proxy, 1, addr, port > 0 ? port : 80, user, passwd);
        return 0;
    }

    if (g_strcmp0 (type, "socks") == 0) {
#if defined(LWS_WITH_SOCKS5)
        if (port < 0) {
            g_warning ("SOCKS proxy %s is configured without a port; not connecting to the "
                       "notification server.\n",
                       addr);
            return -1;
        }
        fill_proxy (proxy, 2, addr, port > 0 ? port : 1080, user, passwd);
        return 0;
#else
        /* Going direct would leave the proxy the user asked for. */
        g_warning (
            "The websocket library has no SOCKS support; not connecting to the notification server "
            "through proxy %s.\n",
            addr);
        return -1;
#endif
    }

    return 0;
}
