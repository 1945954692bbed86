#include "shell-ext.h"

#include "../../platform/module.h"
#include "../../platform/shell-api.h"
#include "status-caches.h"

#include <platform/registry.h>

using namespace shell;

namespace lumivar {

bool isShellExtEnabled ()
{
    platform::RegValue value;
    return platform::reg_get_value (platform::RegRoot::CurrentUser, "Software\\Tindervale",
                                    "ShellExtDisabled", &value) != 0;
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
    return m_services.caches ? *m_services.caches : StatusCaches::instance ();
}

HRESULT ShellExt::QueryInterface (REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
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
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

} // namespace lumivar
