/*
 * ExtensionHost: the file manager's side of the extension library, the
 * way the file manager of the extension's first platform drives it. It
 * loads the library, takes the factory of each class id through
 * DllGetClassObject, and asks the objects through their interfaces only:
 * the nine overlay objects for a path's emblem, a new context-menu object
 * for each menu. The file manager's module (nautilus-module.cpp) is glue
 * over this class; tests drive it directly.
 *
 *     ExtensionHost host;
 *     if (!host.load (libraryPath, &error)) ...
 *     std::string emblem = host.emblemFor ("/home/ann/Lib/a.txt", false);
 *     MenuOffer offer = host.menuFor ({"/home/ann/Lib/a.txt"}, "");
 *     for (const MenuOffer::Item &item : offer.items) ...item.label
 *     if (offer.invoke (offer.items[0].offset) == shell::S_OK) ...   // on its way
 *
 * Emblems: the overlay objects are asked in the order of their priority
 * (highest first); the first that claims the path gives its emblem, named
 * after its icon index (kEmblemNames, "tindervale-synced", ...), which the
 * file manager looks up as the icon "emblem-" + name.
 *
 * emblemFor and menuFor may wait for the desktop client (each step of an
 * exchange has a time limit): the module calls them off its main thread.
 * Any thread may call them at once.
 */
#ifndef TV_EXT_NAUTILUS_EXTENSION_HOST_H
#define TV_EXT_NAUTILUS_EXTENSION_HOST_H

#include "../platform/shell-api.h"
#include "../platform/shell-interfaces.h"

#include <memory>
#include <string>
#include <vector>

namespace exthost {

// The emblem of each overlay icon index (the object's kind - 1, so the
// order of the sync states 1 to 9).
extern const char *const kEmblemNames[9];

// One context menu as the extension filled it; keeps its object alive.
class MenuOffer {
public:
    struct Item {
        std::string label;
        // What InvokeCommand takes for it.
        unsigned offset = 0;
    };

    MenuOffer () = default;
    MenuOffer (shell::IContextMenu *menu, std::string title, std::vector<Item> items);
    ~MenuOffer ();
    MenuOffer (MenuOffer &&other) noexcept;
    MenuOffer &operator= (MenuOffer &&other) noexcept;

    // The popup's title ("Tindervale"); empty with no items.
    std::string title;
    std::vector<Item> items;

    // Sends item `offset`'s command: the extension's InvokeCommand result.
    // S_OK when it is on its way; S_FALSE or E_INVALIDARG when the
    // extension refused the item (nothing was meant to be sent); E_FAIL
    // when it was not sent (no thread to send it, or no menu object). A
    // command on its way that could not be delivered is shown in `owner`
    // (when given) a moment later, from the sending thread.
    shell::HRESULT invoke (unsigned offset, shell::HostWindow *owner = nullptr);

private:
    shell::IContextMenu *m_menu = nullptr;
};

class ExtensionHost {
public:
    ExtensionHost () = default;
    ~ExtensionHost ();
    ExtensionHost (const ExtensionHost &) = delete;
    ExtensionHost &operator= (const ExtensionHost &) = delete;

    // Loads the library at `path` and makes its nine overlay objects; false
    // with `error` set when the library or an object cannot be had.
    bool load (const std::string &path, std::string *error);
    bool loaded () const { return m_library != nullptr; }

    // The emblem of `path`; empty when no overlay object claims it. When
    // given, `known` is false when the objects could not ask the client
    // (IsMemberOf's E_PENDING): the empty emblem then means nothing and the
    // path is to be asked again later.
    std::string emblemFor (const std::string &path, bool isFolder, bool *known = nullptr);

    // The menu for `selection` (full paths), or for the folder `folder`
    // itself (its background) when the selection is empty.
    MenuOffer menuFor (const std::vector<std::string> &selection, const std::string &folder);

private:
    struct Overlay {
        shell::IShellIconOverlayIdentifier *object = nullptr;
        int priority = 0;
        std::string emblem;
    };

    void *m_library = nullptr;
    shell::IClassFactory *m_menuFactory = nullptr;
    std::vector<Overlay> m_overlays;
};

// The extension library next to `module` (the file manager module's own
// path): "tindervale/tindervale_ext64.so" beside it, else the installed
// one. The environment variable TINDERVALE_EXT_LIBRARY overrides both.
std::string findExtensionLibrary (const std::string &modulePath, const std::string &installed);

} // namespace exthost

#endif
