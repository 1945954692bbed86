/*
 * Fills in the transport error that typed daemon RPC wrappers report when called without a client.
 */
#include "daemon-rpc.h"

namespace DaemonRpc::detail {

void setNotConnected(GError **error, const char *function)
{
    // A null `error` leaves nothing set, as g_set_error ignores it.
    g_set_error(error, ZENDEL_ERROR, ZENDEL_ERROR_TRANSPORT, "Not connected to the daemon (%s)",
                function);
}

} // namespace DaemonRpc::detail
