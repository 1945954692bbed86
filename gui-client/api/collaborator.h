/*
 * A collaborator that whoever builds an object hands in (a setter beside
 * the constructor), with the interface's own do-nothing default standing in
 * until then, so that the object never checks for null:
 *
 *     Collaborator<CloudBrowserAccess> m_browser;      // a member
 *     void setCloudBrowserAccess(CloudBrowserAccess *b) { m_browser.set(b); }
 *     m_browser->getAllCachedFiles(account, repoId);  // the default: none
 *
 * Setting null puts the default back; set returns what it replaced. Reading is safe on any thread;
 * the owner sets it on the GUI thread before other threads ask.
 */
#ifndef TV_CLIENT_COLLABORATOR_H
#define TV_CLIENT_COLLABORATOR_H

#include <atomic>

template<typename Interface>
class Collaborator
{
public:
    Interface *get() const
    {
        Interface *current = m_current.load();
        return current ? current : &m_fallback;
    }
    Interface *operator->() const { return get(); }
    // Returns the implementation it replaces (null: the default).
    Interface *set(Interface *implementation) { return m_current.exchange(implementation); }

private:
    mutable Interface m_fallback;
    std::atomic<Interface *> m_current{nullptr};
};

#endif
