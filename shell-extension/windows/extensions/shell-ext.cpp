/*
 * Answers whether the user has switched the shell extension off, and carries the COM object's
 * lifetime: its constructor and destructor, reference counting and interface lookup.
 * isShellExtEnabled keeps the last registry answer together with the settings file's identity and
 * times in objects that are never destroyed. It reads the registry again only when that file looks
 * different.
 */
#include "shell-ext.h"

#include "../../platform/module.h"
#include "../../platform/shell-api.h"
#include "status-caches.h"

#include <platform/registry.h>

#include <sys/stat.h>

#include <mutex>

using namespace shell;

namespace lumivar {

namespace {

// The settings file as last read: which file it was and what it said.
struct SwitchRead {
    // Empty until the first read; an empty path is never taken as a cached match.
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool enabled = true;
};

// A file that is missing matches a file missing at the same path. A file that exists matches only
// if its device, inode, size and both times agree to the nanosecond.
bool sameFile (const SwitchRead &read, const std::string &path, bool exists, const struct stat &st)
{
    if (read.path != path || read.exists != exists)
        return false;
    if (!exists)
        return true;
    return read.device == st.st_dev && read.inode == st.st_ino && read.size == st.st_size &&
           read.modified.tv_sec == st.st_mtim.tv_sec &&
           read.modified.tv_nsec == st.st_mtim.tv_nsec &&
           read.changed.tv_sec == st.st_ctim.tv_sec && read.changed.tv_nsec == st.st_ctim.tv_nsec;
}

} // namespace

bool isShellExtEnabled ()
{
    // Asked for every emblem of every file shown: the file is read again
    // only when it is another file or has changed since (a rewrite, even in
    // place, moves its change time).
    static std::mutex &mutex = *new std::mutex;
    static SwitchRead &last = *new SwitchRead;
    const std::string path = platform::reg_file_path (platform::RegRoot::CurrentUser);
    struct stat st;
    // The stat runs before the lock is taken, so a slow file system does not hold up the other
    // threads' cache checks.
    const bool exists = !path.empty () && stat (path.c_str (), &st) == 0;
    std::lock_guard<std::mutex> lock (mutex);
    // An empty registry path is never cached, so in that case every question reads the registry
    // again.
    if (!path.empty () && !last.path.empty () && sameFile (last, path, exists, st))
        return last.enabled;
    platform::RegValue value;
    last.enabled = platform::reg_get_value (platform::RegRoot::CurrentUser, "Software\\Tindervale",
                                            "ShellExtDisabled", &value) != 0;
    last.path = path;
    last.exists = exists;
    if (exists) {
        last.device = st.st_dev;
        last.inode = st.st_ino;
        last.size = st.st_size;
        last.modified = st.st_mtim;
        last.changed = st.st_ctim;
    }
    return last.enabled;
}

ShellExt::ShellExt (int kind, ShellExtServices services)
    : m_kind (kind), m_services (services), m_subMenu (CreateMenu ())
{
    extplatform::module_object_created ();
}

ShellExt::~ShellExt ()
{
    // Overlay objects and menus that were never shown still own theirs.
    if (!m_subMenuHandedOver)
        DestroyMenu (m_subMenu);
    extplatform::module_object_destroyed ();
}

StatusCaches &ShellExt::caches ()
{
    // Tests pass their own caches; the live objects share the process-wide instance.
    return m_services.caches ? *m_services.caches : StatusCaches::instance ();
}

HRESULT ShellExt::QueryInterface (REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    // IUnknown and IShellExtInit give the same pointer, so every IUnknown query yields one
    // identity.
    if (riid == IID_IUnknown || riid == IID_IShellExtInit)
        *object = static_cast<IShellExtInit *> (this);
    else if (riid == IID_IContextMenu)
        *object = static_cast<IContextMenu3 *> (this);
    else if (riid == IID_IShellIconOverlayIdentifier)
        *object = static_cast<IShellIconOverlayIdentifier *> (this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef ();
    return S_OK;
}

ULONG ShellExt::AddRef ()
{
    return ++m_refs;
}

ULONG ShellExt::Release ()
{
    // The count is kept in a local because after `delete this` the member cannot be read.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

} // namespace lumivar
