/* LumivarSessionInfo: the daemon's data folder. */
#include "lumivar-session-info.h"
#include "rpc-object-define.h"

#define SESSION_INFO_PROPERTIES(P) P (datadir, STRING)

// The generated accessors and set-by-id cases read these two macros, so they must be defined
// before LUMV_RPC_DEFINE_OBJECT.
#define LUMV_RPC_TYPE LumivarSessionInfo
#define LUMV_RPC_PREFIX lumivar_session_info
LUMV_RPC_DEFINE_OBJECT (LumivarSessionInfo, lumivar_session_info, SESSION_INFO_PROPERTIES)
