// Registration of the RPC functions and the pipe server.
#include "rpc-service.h"

#include "rpc-functions.h"
#include "rpc-marshal.h"

#include "platform/user.h"
#include "zendel.h"

#include <errno.h>

#include <string>

namespace {

template <typename F> bool register_function (const char *service, F *func, const char *name)
{
    gchar *sig = RpcMarshal<F>::signature ();
    gboolean ok = zendel_server_register_function (service, (void *)func, name, sig);
    g_free (sig);
    if (!ok)
        g_warning ("Failed to register rpc function %s.\n", name);
    return ok;
}

} // namespace

int register_rpc_service (void)
{
    zendel_server_init (lumv_rpc_register_marshals);
    zendel_create_service (LUMIVAR_RPC_SERVICE);
    zendel_create_service (LUMIVAR_THREADED_RPC_SERVICE);

    const char *svc = LUMIVAR_RPC_SERVICE;
    bool ok = true;
    ok &= register_function (svc, lumivar_sync_error_id_to_str, "lumivar_sync_error_id_to_str");
    ok &= register_function (svc, lumivar_add_del_confirmation, "lumivar_add_del_confirmation");
    ok &= register_function (svc, lumivar_get_config, "lumivar_get_config");
    ok &= register_function (svc, lumivar_set_config, "lumivar_set_config");
    ok &= register_function (svc, lumivar_get_config_int, "lumivar_get_config_int");
    ok &= register_function (svc, lumivar_set_config_int, "lumivar_set_config_int");
    ok &= register_function (svc, lumivar_set_upload_rate_limit, "lumivar_set_upload_rate_limit");
    ok &=
        register_function (svc, lumivar_set_download_rate_limit, "lumivar_set_download_rate_limit");
    ok &=
        register_function (svc, lumivar_unsync_repos_by_account, "lumivar_unsync_repos_by_account");
    ok &= register_function (svc, lumivar_remove_repo_tokens_by_account,
                             "lumivar_remove_repo_tokens_by_account");
    ok &= register_function (svc, lumivar_set_repo_token, "lumivar_set_repo_token");
    ok &= register_function (svc, lumivar_get_upload_rate, "lumivar_get_upload_rate");
    ok &= register_function (svc, lumivar_get_download_rate, "lumivar_get_download_rate");
    ok &= register_function (svc, lumivar_destroy_repo, "lumivar_destroy_repo");
    ok &= register_function (svc, lumivar_set_repo_property, "lumivar_set_repo_property");
    ok &= register_function (svc, lumivar_get_repo_property, "lumivar_get_repo_property");
    ok &= register_function (svc, lumivar_update_repos_server_host,
                             "lumivar_update_repos_server_host");
    ok &= register_function (svc, lumivar_disable_auto_sync, "lumivar_disable_auto_sync");
    ok &= register_function (svc, lumivar_enable_auto_sync, "lumivar_enable_auto_sync");
    ok &= register_function (svc, lumivar_is_auto_sync_enabled, "lumivar_is_auto_sync_enabled");
    ok &= register_function (svc, lumivar_gen_default_worktree, "gen_default_worktree");
    ok &= register_function (svc, lumivar_check_path_for_clone, "lumivar_check_path_for_clone");
    ok &= register_function (svc, lumivar_clone, "lumivar_clone");
    ok &= register_function (svc, lumivar_download, "lumivar_download");
    ok &= register_function (svc, lumivar_cancel_clone_task, "lumivar_cancel_clone_task");
    ok &= register_function (svc, lumivar_get_clone_tasks, "lumivar_get_clone_tasks");
    ok &= register_function (svc, lumivar_sync, "lumivar_sync");
    ok &= register_function (svc, lumivar_get_repo_list, "lumivar_get_repo_list");
    ok &= register_function (svc, lumivar_get_repo, "lumivar_get_repo");
    ok &= register_function (svc, lumivar_get_repo_sync_task, "lumivar_get_repo_sync_task");
    ok &= register_function (svc, lumivar_find_transfer_task, "lumivar_find_transfer_task");
    ok &= register_function (svc, lumivar_get_path_sync_status, "lumivar_get_path_sync_status");
    ok &= register_function (svc, lumivar_mark_file_locked, "lumivar_mark_file_locked");
    ok &= register_function (svc, lumivar_mark_file_unlocked, "lumivar_mark_file_unlocked");
    ok &= register_function (svc, lumivar_generate_magic_and_random_key,
                             "lumivar_generate_magic_and_random_key");
    ok &= register_function (svc, lumivar_get_server_property, "lumivar_get_server_property");
    ok &= register_function (svc, lumivar_set_server_property, "lumivar_set_server_property");
    ok &= register_function (svc, lumivar_get_file_sync_errors, "lumivar_get_file_sync_errors");
    ok &= register_function (svc, lumivar_del_file_sync_error_by_id,
                             "lumivar_del_file_sync_error_by_id");
    ok &= register_function (svc, lumivar_get_sync_notification, "lumivar_get_sync_notification");
    ok &= register_function (svc, lumivar_shutdown, "lumivar_shutdown");

    ok &= register_function (LUMIVAR_THREADED_RPC_SERVICE, lumivar_diff, "lumivar_diff");
    return ok ? 0 : -1;
}

int start_rpc_server (void)
{
    if (register_rpc_service () < 0)
        return -1;

    std::string user = platform::user_name ();
    if (user.empty ()) {
        g_warning ("Failed to get user name, GLE=%lu, required size is %lu\n", (unsigned long)errno,
                   0UL);
        return -1;
    }
    std::string pipe_name = platform::user_pipe_name (platform::kDaemonPipePrefix, &user);

    // The server lives as long as the process.
    static ZendelNamedPipeServer *server;
    server = zendel_create_named_pipe_server (pipe_name.c_str ());
    if (!server) {
        g_warning ("Failed to create named pipe server.\n");
        return -1;
    }
    return zendel_named_pipe_server_start (server) < 0 ? -1 : 0;
}
