/*
 * The slot that holds the one registered implementation of an upward
 * interface (a class that a lower client area declares and a higher one
 * implements), with the interface's own do-nothing default standing in until
 * something is registered:
 *
 *     namespace { RegisteredInterface<DaemonAccess> g_daemon; }
 *     DaemonAccess *daemonAccess() { return g_daemon.get(); }
 *     void setDaemonAccess(DaemonAccess *access) { g_daemon.set(access); }
 *
 * Registering null puts the default back. Reading may happen on any thread;
 * registration happens at start-up (and in tests), before other threads ask.
 */
#ifndef TV_CLIENT_REGISTERED_INTERFACE_H
#define TV_CLIENT_REGISTERED_INTERFACE_H

#include <atomic>

template<typename Interface>
class RegisteredInterface
{
public:
    Interface *get()
    {
        Interface *current = m_current.load();
        return current ? current : &m_fallback;
    }
    void set(Interface *implementation) { m_current.store(implementation); }

private:
    Interface m_fallback;
    std::atomic<Interface *> m_current{nullptr};
};

#endif
