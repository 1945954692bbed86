/*
 * Drives the extension library through its exported DllGetClassObject. Row 0's factory is kept to
 * make a fresh context-menu object for each menuFor call. Each other row yields one overlay
 * object, and these are sorted by priority for emblemFor. menuFor hands the selection to the menu
 * object, lets it fill a host menu, and copies the items of the popups into a MenuOffer. That
 * MenuOffer owns the object until invoke or destruction.
 */
#include "extension-host.h"

#include "../platform/shell-api.h"
#include "../windows/common/ext-utils.h"
#include "../windows/extensions/class-ids.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace shell;

namespace exthost {

// Indexed by the overlay icon index from GetOverlayInfo; only 0 to 8 pick a name.
const char *const kEmblemNames[9] = {
    "tindervale-syncing",        "tindervale-error",  "tindervale-synced",
    "tindervale-partial-synced", "tindervale-locked", "tindervale-locked-by-me",
    "tindervale-readonly",       "tindervale-cloud",  "tindervale-paused",
};

namespace {

using GetClassObject = HRESULT (*) (REFCLSID, REFIID, void **);

// First command id of the host's menus; the extension numbers its items
// from there.
constexpr UINT kFirstCommand = 1;

// The selection handed to Initialize.
class Selection : public IDataObject {
public:
    // The reference counts are fixed at 1: the object lives in menuFor's scope rather than by
    // counting.
    explicit Selection (std::vector<std::u16string> paths) : m_paths (std::move (paths)) {}

    HRESULT QueryInterface (REFIID, void **object) override
    {
        if (object)
            *object = nullptr;
        // Offers no interfaces, so the extension reaches the paths only through ItemCount and
        // ItemPath.
        return E_NOINTERFACE;
    }
    ULONG AddRef () override { return 1; }
    ULONG Release () override { return 1; }
    UINT ItemCount () override { return UINT (m_paths.size ()); }
    UINT ItemPath (UINT index, LPWSTR buffer, UINT size) override
    {
        if (index >= m_paths.size ())
            return 0;
        const std::u16string &path = m_paths[index];
        // A null buffer asks for the size including the terminator: 3 for "ab".
        if (!buffer)
            return UINT (path.size () + 1);
        // The buffer must hold the terminator too: "ab" needs size 3, and then 2 is returned.
        if (size <= path.size ())
            return 0;
        path.copy (buffer, path.size ());
        buffer[path.size ()] = u'\0';
        return UINT (path.size ());
    }

private:
    std::vector<std::u16string> m_paths;
};

std::u16string wide (const std::string &text)
{
    // A path that cannot be converted becomes empty; emblemFor then answers no emblem, as known.
    return lumivar::utf8ToWide (text).value_or (std::u16string ());
}

} // namespace

MenuOffer::MenuOffer (IContextMenu *menu, std::string title, std::vector<Item> items)
    : title (std::move (title)), items (std::move (items)), m_menu (menu)
{}

MenuOffer::~MenuOffer ()
{
    if (m_menu)
        m_menu->Release ();
}

MenuOffer::MenuOffer (MenuOffer &&other) noexcept
    : title (std::move (other.title)), items (std::move (other.items)), m_menu (other.m_menu)
{
    // The moved-from offer gives up the pointer, so the object is released only once.
    other.m_menu = nullptr;
}

MenuOffer &MenuOffer::operator= (MenuOffer &&other) noexcept
{
    if (this != &other) {
        // Releases the held object before taking the other one, so it is not leaked.
        if (m_menu)
            m_menu->Release ();
        title = std::move (other.title);
        items = std::move (other.items);
        m_menu = other.m_menu;
        other.m_menu = nullptr;
    }
    return *this;
}

HRESULT MenuOffer::invoke (unsigned offset, HostWindow *owner)
{
    if (!m_menu)
        return E_FAIL;
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    // The command offset travels in the verb pointer as an integer, the shell's convention for a
    // command by offset rather than by name.
    info.lpVerb = reinterpret_cast<const char *> (uintptr_t (offset));
    return m_menu->InvokeCommand (&info);
}

ExtensionHost::~ExtensionHost ()
{
    for (Overlay &overlay : m_overlays)
        overlay.object->Release ();
    if (m_menuFactory)
        m_menuFactory->Release ();
    // The library stays loaded: threads it started may still be sending.
}

bool ExtensionHost::load (const std::string &path, std::string *error)
{
    // RTLD_NOW resolves every symbol at load; RTLD_LOCAL keeps them out of the global namespace.
    void *library = dlopen (path.c_str (), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = dlerror ();
        return false;
    }
    auto getClass = reinterpret_cast<GetClassObject> (dlsym (library, "DllGetClassObject"));
    if (!getClass) {
        *error = "no DllGetClassObject in " + path;
        return false;
    }
    // Row 0 gives the menu factory, which is kept. Each other row's factory makes one overlay
    // object and is released at once.
    for (int row = 0; row < lumivar::kClassCount; ++row) {
        void *factory = nullptr;
        if (getClass (lumivar::classIdOfRow (row), lumivar::IID_IClassFactory, &factory) != S_OK) {
            *error = "no class factory for row " + std::to_string (row);
            return false;
        }
        auto *classFactory = static_cast<IClassFactory *> (factory);
        if (row == 0) {
            m_menuFactory = classFactory;
            continue;
        }
        void *object = nullptr;
        const HRESULT hr = classFactory->CreateInstance (
            nullptr, lumivar::IID_IShellIconOverlayIdentifier, &object);
        classFactory->Release ();
        if (hr != S_OK) {
            *error = "no overlay object for row " + std::to_string (row);
            return false;
        }
        Overlay overlay;
        overlay.object = static_cast<IShellIconOverlayIdentifier *> (object);
        overlay.object->GetPriority (&overlay.priority);
        char16_t file[4096];
        int index = -1;
        DWORD flags = 0;
        // An index outside 0 to 8 leaves the emblem empty, so a claim by that object shows
        // nothing.
        if (overlay.object->GetOverlayInfo (file, 4096, &index, &flags) == S_OK && index >= 0 &&
            index < 9)
            overlay.emblem = kEmblemNames[index];
        m_overlays.push_back (overlay);
    }
    // Highest priority first; stable, so equal priorities keep their row order.
    std::stable_sort (m_overlays.begin (), m_overlays.end (),
                      [] (const Overlay &a, const Overlay &b) { return a.priority > b.priority; });
    // Set only after every row succeeded, so loaded () stays false after any failure.
    m_library = library;
    return true;
}

std::string ExtensionHost::emblemFor (const std::string &path, bool isFolder, bool *known)
{
    if (known)
        *known = true;
    const std::u16string widePath = wide (path);
    if (widePath.empty ())
        return {};
    const DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    for (const Overlay &overlay : m_overlays) {
        // Any result other than S_OK or E_PENDING counts as not claimed, and the next object is
        // asked.
        const HRESULT member = overlay.object->IsMemberOf (widePath.c_str (), attributes);
        if (member == S_OK)
            return overlay.emblem;
        // The objects of one round share one answer: the others would say
        // the same.
        if (member == E_PENDING) {
            if (known)
                *known = false;
            return {};
        }
    }
    return {};
}

MenuOffer ExtensionHost::menuFor (const std::vector<std::string> &selection,
                                  const std::string &folder)
{
    if (!m_menuFactory)
        return {};
    void *object = nullptr;
    if (m_menuFactory->CreateInstance (nullptr, lumivar::IID_IContextMenu, &object) != S_OK)
        return {};
    auto *menu = static_cast<IContextMenu *> (object);
    // Made before the early returns, so each of them releases the menu object through the offer's
    // destructor.
    MenuOffer offer (menu, {}, {});

    void *init = nullptr;
    if (menu->QueryInterface (lumivar::IID_IShellExtInit, &init) != S_OK)
        return {};
    std::vector<std::u16string> paths;
    for (const std::string &path : selection)
        paths.push_back (wide (path));
    Selection data (std::move (paths));
    ITEMIDLIST folderList{wide (folder)};
    const HRESULT initialized = static_cast<IShellExtInit *> (init)->Initialize (
        folder.empty () ? nullptr : &folderList, selection.empty () ? nullptr : &data, nullptr);
    static_cast<IShellExtInit *> (init)->Release ();
    if (FAILED (initialized))
        return {};

    HMENU hostMenu = CreateMenu ();
    // The extension may use command ids from kFirstCommand up to 0x7FFF.
    const HRESULT used = menu->QueryContextMenu (hostMenu, 0, kFirstCommand, 0x7FFF, CMF_NORMAL);
    std::vector<MenuOffer::Item> items;
    std::string title;
    if (SUCCEEDED (used) && (used & 0xFFFF) > 3) {
        for (int i = 0; i < GetMenuItemCount (hostMenu); ++i) {
            MenuItemView popup;
            // Only popup entries are read. Items gather across every popup, while the title is the
            // text of the last one.
            if (!GetMenuItemView (hostMenu, UINT (i), &popup) || !popup.popup)
                continue;
            title = lumivar::wideToUtf8 (popup.text);
            for (int j = 0; j < GetMenuItemCount (popup.popup); ++j) {
                MenuItemView item;
                if (GetMenuItemView (popup.popup, UINT (j), &item) && !item.separator)
                    items.push_back ({lumivar::wideToUtf8 (item.text), item.id - kFirstCommand});
            }
        }
    }
    DestroyMenu (hostMenu);
    offer.title = title;
    offer.items = std::move (items);
    return offer;
}

std::string findExtensionLibrary (const std::string &modulePath, const std::string &installed)
{
    // A non-empty variable is returned as it is, without a readability check.
    if (const char *named = std::getenv ("TINDERVALE_EXT_LIBRARY"); named && *named)
        return named;
    const size_t slash = modulePath.rfind ('/');
    // A module path without a slash skips the look beside it and falls back to `installed`.
    if (slash != std::string::npos) {
        const std::string beside = modulePath.substr (0, slash) + "/tindervale/tindervale_ext64.so";
        if (access (beside.c_str (), R_OK) == 0)
            return beside;
    }
    return installed;
}

} // namespace exthost
