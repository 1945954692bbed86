/*
 * The daemon's RPC functions, written once: for every function its service,
 * its name, its result kind and its parameter kinds.
 *
 * Both programs are made from this one list, so they cannot drift apart:
 *   - the daemon registers exactly these functions, each under the signature
 *     given here; its implementation must have the matching C type
 *     (DaemonFunction), or the registration fails to build;
 *   - the client calls the daemon only through one typed wrapper per entry
 *     (gui-client/local/daemon-rpc.h), so a call with another name, other
 *     argument types or another result type fails to build too;
 *   - kFunctions is the same list at run time, for a test that compares it
 *     with what a running daemon has registered.
 *
 * LUMIVAR_RPC_FUNCTIONS (X) calls X (Service, name, Result, Params...) once
 * per function, in registration order. Service is Main ("lumivar-rpcserver")
 * or Threaded ("lumivar-threaded-rpcserver", the commit diff alone); name is
 * the function's name on the wire, as an identifier; Result and Params are
 * the kinds below (a function without parameters has none). The names are
 * those of the kinds namespace, so expand the list where
 * `using namespace lumivar_rpc::kinds;` is in effect.
 *
 * Kinds and how each travels (the type words of the RPC library):
 *   Int "int" (32-bit), Int64 "int64", String "string" (UTF-8, may be
 *   absent), Json "json" (a JSON value or nothing), and for objects the RPC
 *   object type the reply is read into: Repo, SyncTask, Task, CloneTask,
 *   EncryptionInfo (one object or nothing, "object") and RepoList,
 *   CloneTaskList, FileSyncErrorList, DiffEntryList (a list, "objlist").
 *
 * Adding a function: one line here, its implementation in the daemon with
 * the C type DaemonFunction<Result, Params...> and its name in the daemon's
 * registration, then a method of the client over the new wrapper.
 */
#ifndef LUMIVAR_RPC_TABLE_H
#define LUMIVAR_RPC_TABLE_H

#include <glib-object.h>
#include <jansson.h>

#include <array>
#include <cstddef>

#include "lumivar-rpc-objects.h"

namespace lumivar_rpc {

/* Most parameters any function takes (lumivar_clone and lumivar_download). */
inline constexpr std::size_t kMaxParams = 11;

namespace kinds {

struct Main {
    static constexpr const char *name = "lumivar-rpcserver";
};
struct Threaded {
    static constexpr const char *name = "lumivar-threaded-rpcserver";
};

/* `arg`: the C type of a parameter; `daemon_result`: the C type a daemon
 * function of that result kind returns. */
struct Int {
    static constexpr const char *word = "int";
    using arg = int;
    using daemon_result = int;
};
struct Int64 {
    static constexpr const char *word = "int64";
    using arg = gint64;
    using daemon_result = gint64;
};
struct String {
    static constexpr const char *word = "string";
    using arg = const char *;
    using daemon_result = char *;
};
struct Json {
    static constexpr const char *word = "json";
    using daemon_result = json_t *;
};

/* One object of the RPC object type T, whose GType `type_getter` gives. */
template <typename T, GType (*type_getter) (void)> struct Object {
    static constexpr const char *word = "object";
    using object = T;
    using daemon_result = GObject *;
    static GType type () { return type_getter (); }
};

/* A list of objects of the RPC object type T. */
template <typename T, GType (*type_getter) (void)> struct ObjList {
    static constexpr const char *word = "objlist";
    using object = T;
    using daemon_result = GList *;
    static GType type () { return type_getter (); }
};

using Repo = Object<LumivarRepo, lumivar_repo_get_type>;
using SyncTask = Object<LumivarSyncTask, lumivar_sync_task_get_type>;
using Task = Object<LumivarTask, lumivar_task_get_type>;
using EncryptionInfo = Object<LumivarEncryptionInfo, lumivar_encryption_info_get_type>;
using RepoList = ObjList<LumivarRepo, lumivar_repo_get_type>;
using CloneTaskList = ObjList<LumivarCloneTask, lumivar_clone_task_get_type>;
using FileSyncErrorList = ObjList<LumivarFileSyncError, lumivar_file_sync_error_get_type>;
using DiffEntryList = ObjList<LumivarDiffEntry, lumivar_diff_entry_get_type>;

} // namespace kinds

// clang-format off
#define LUMIVAR_RPC_FUNCTIONS(X)                                                              \
    X (Main, lumivar_sync_error_id_to_str, String, Int)                                       \
    X (Main, lumivar_add_del_confirmation, Int, String, Int)                                  \
    X (Main, lumivar_get_config, String, String)                                              \
    X (Main, lumivar_set_config, Int, String, String)                                         \
    X (Main, lumivar_get_config_int, Int, String)                                             \
    X (Main, lumivar_set_config_int, Int, String, Int)                                        \
    X (Main, lumivar_set_upload_rate_limit, Int, Int)                                         \
    X (Main, lumivar_set_download_rate_limit, Int, Int)                                       \
    X (Main, lumivar_unsync_repos_by_account, Int, String, String)                            \
    X (Main, lumivar_remove_repo_tokens_by_account, Int, String, String)                      \
    X (Main, lumivar_set_repo_token, Int, String, String)                                     \
    X (Main, lumivar_get_upload_rate, Int)                                                    \
    X (Main, lumivar_get_download_rate, Int)                                                  \
    X (Main, lumivar_destroy_repo, Int, String)                                               \
    X (Main, lumivar_set_repo_property, Int, String, String, String)                          \
    X (Main, lumivar_get_repo_property, String, String, String)                               \
    X (Main, lumivar_update_repos_server_host, Int, String, String)                           \
    X (Main, lumivar_disable_auto_sync, Int)                                                  \
    X (Main, lumivar_enable_auto_sync, Int)                                                   \
    X (Main, lumivar_is_auto_sync_enabled, Int)                                               \
    X (Main, gen_default_worktree, String, String, String)                                    \
    X (Main, lumivar_check_path_for_clone, Int, String)                                       \
    X (Main, lumivar_clone, String,                                                           \
       String, Int, String, String, String, String, String, String, String, Int, String)      \
    X (Main, lumivar_download, String,                                                        \
       String, Int, String, String, String, String, String, String, String, Int, String)      \
    X (Main, lumivar_cancel_clone_task, Int, String)                                          \
    X (Main, lumivar_get_clone_tasks, CloneTaskList)                                          \
    X (Main, lumivar_sync, Int, String, String)                                               \
    X (Main, lumivar_get_repo_list, RepoList, Int, Int)                                       \
    X (Main, lumivar_get_repo, Repo, String)                                                  \
    X (Main, lumivar_get_repo_sync_task, SyncTask, String)                                    \
    X (Main, lumivar_find_transfer_task, Task, String)                                        \
    X (Main, lumivar_get_path_sync_status, String, String, String, Int)                       \
    X (Main, lumivar_mark_file_locked, Int, String, String)                                   \
    X (Main, lumivar_mark_file_unlocked, Int, String, String)                                 \
    X (Main, lumivar_generate_magic_and_random_key, EncryptionInfo,                           \
       Int, String, String, String, String)                                                   \
    X (Main, lumivar_get_server_property, String, String, String)                             \
    X (Main, lumivar_set_server_property, Int, String, String, String)                        \
    X (Main, lumivar_get_file_sync_errors, FileSyncErrorList, Int, Int)                       \
    X (Main, lumivar_del_file_sync_error_by_id, Int, Int)                                     \
    X (Main, lumivar_get_sync_notification, Json)                                             \
    X (Main, lumivar_shutdown, Int)                                                           \
    X (Main, lumivar_remove_clone_task, Int, String)                                          \
    X (Threaded, lumivar_diff, DiffEntryList, String, String, String, Int)
// clang-format on

/* The C type of the daemon's implementation of a function: its parameters
 * in order, then the error out-parameter. */
template <typename Result, typename... Params>
using DaemonFunction = typename Result::daemon_result (typename Params::arg..., GError **);

/* One function of the list, at run time. */
struct Entry {
    const char *service;
    const char *name;
    const char *result;
    std::size_t n_params;
    std::array<const char *, kMaxParams> params;
};

template <typename Service, typename Result, typename... Params>
constexpr Entry make_entry (const char *name)
{
    static_assert (sizeof...(Params) <= kMaxParams, "raise kMaxParams");
    return Entry{Service::name, name, Result::word, sizeof...(Params), {Params::word...}};
}

namespace detail {
using namespace kinds;
#define LUMIVAR_RPC_ENTRY(service, name, ...) make_entry<service, __VA_ARGS__> (#name),
inline constexpr Entry kFunctions[] = {LUMIVAR_RPC_FUNCTIONS (LUMIVAR_RPC_ENTRY)};
#undef LUMIVAR_RPC_ENTRY
} // namespace detail

/* Every function of the list, in registration order. */
using detail::kFunctions;

} // namespace lumivar_rpc

#endif
