/*
 * zendel: the state of a client's connection, for holders that keep a
 * client for long and make a new one once the old connection broke
 * (zendel.h: a connection that broke stays broken).
 */
#ifndef ZENDEL_CONNECTION_H
#define ZENDEL_CONNECTION_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _ZendelClient ZendelClient;

/* TRUE while the client's pipe is open: it was connected and no call has
 * found the connection broken since. Waits for a call in progress on the
 * same client. */
gboolean zendel_client_is_connected (ZendelClient *client);

/* Ends the client's connection from any thread, also while another thread
 * waits in a call for its reply: that call, and every later one, fails with
 * ZENDEL_ERROR_TRANSPORT at once, and the client never connects again. For
 * a holder that must stop waiting for a server that no longer answers. */
void zendel_client_interrupt (ZendelClient *client);

G_END_DECLS

#endif
