/*
 * The daemon's RPC service on its named pipe.
 *
 * Two services share one pipe: "lumivar-rpcserver" carries every RPC
 * function (rpc-functions.h) but the commit diff, which is alone on
 * "lumivar-threaded-rpcserver". The pipe is "\\.\pipe\lumivar_" followed by
 * the Base64 of the user name, so the client of the same user finds it.
 *
 * Calling sequence (main, once, before the event loop runs):
 * start_rpc_server. From then on calls run on the RPC library's threads.
 * Failures are logged at warning level and reported as -1.
 */
#ifndef LUMV_RPC_SERVICE_H
#define LUMV_RPC_SERVICE_H

#define LUMIVAR_RPC_SERVICE "lumivar-rpcserver"
#define LUMIVAR_THREADED_RPC_SERVICE "lumivar-threaded-rpcserver"

/* Initialises the RPC library with the marshals, creates both services and
 * registers every function. 0, or -1 when a function cannot be registered. */
int register_rpc_service (void);

/* register_rpc_service, then creates and starts the pipe server. 0 or -1. */
int start_rpc_server (void);

#endif
