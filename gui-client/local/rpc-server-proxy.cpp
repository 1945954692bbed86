/*
 * Hands out the one proxy, built on first call, never deleted.
 */
#include "rpc-server-proxy.h"

RpcServerProxy *RpcServerProxy::instance()
{
    static RpcServerProxy *proxy = new RpcServerProxy;
    return proxy;
}
