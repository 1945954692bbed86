/*
 * Runs the daemon as a child on folders fixed below one root, so that a kill and a later start
 * resume the same configuration, data and worktrees, and forwards RPC requests over its pipe.
 * start and kill pair around one process at a time; call needs a connected pipe and returns NULL
 * after kill.
 */
#include "crash_daemon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tvtest::crash {

CrashDaemon::CrashDaemon (const std::string &root) : m_root (root)
{
    // mkdir is not recursive and its errors are ignored: root must already exist, and folders left
    // by an earlier run are reused.
    for (const char *sub : {"conf", "conf/logs", "data", "worktrees"})
        mkdir ((root + "/" + sub).c_str (), 0700);
}

CrashDaemon::~CrashDaemon ()
{
    kill ();
}

bool CrashDaemon::start ()
{
    // Any earlier process is ended first, so start also serves as a restart.
    kill ();
    m_proc = std::make_unique<DaemonProcess> ();
    m_proc->start ({"-c", m_root + "/conf", "-d", data_dir (), "-w", m_root + "/worktrees"},
                   {{"http_proxy", ""},
                    {"https_proxy", ""},
                    {"HTTPS_PROXY", ""},
                    {"all_proxy", ""},
                    {"ALL_PROXY", ""}});
    m_fd = m_proc->connect_pipe ();
    return m_fd >= 0;
}

void CrashDaemon::kill ()
{
    if (m_fd >= 0)
        close (m_fd);
    m_fd = -1;
    m_proc.reset (); // SIGKILL and wait
}

json_t *CrashDaemon::call (json_t *request)
{
    if (m_fd < 0)
        return nullptr;
    json_t *reply = raw_call (m_fd, "lumivar-rpcserver", request);
    if (!reply)
        return nullptr;
    const char *msg = json_string_value (json_object_get (reply, "err_msg"));
    // Set only when a reply arrives: a transport failure leaves the previous text.
    m_last_error = msg ? msg : "";
    json_t *ret = json_object_get (reply, "ret");
    json_t *out = ret && !json_is_null (ret) ? json_incref (ret) : nullptr;
    json_decref (reply);
    return out;
}

namespace {

json_t *get_prop (json_t *obj, const char *name)
{
    json_t *v = json_object_get (obj, name);
    if (v)
        return v;
    // The dashed spelling is the fallback: "head_cmmt_id" is also looked up as "head-cmmt-id".
    std::string dashed = name;
    std::replace (dashed.begin (), dashed.end (), '_', '-');
    return json_object_get (obj, dashed.c_str ());
}

} // namespace

std::string CrashDaemon::prop (json_t *obj, const char *name)
{
    const char *s = json_string_value (get_prop (obj, name));
    return s ? s : "";
}

long long CrashDaemon::prop_int (json_t *obj, const char *name)
{
    return json_integer_value (get_prop (obj, name));
}

} // namespace tvtest::crash
