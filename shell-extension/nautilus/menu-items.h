/*
 * The module's context menu: the extension's menu for the file manager's
 * selection, or for a folder's background, as the file manager's menu
 * items.
 *
 *     GList *items = menuItems (host, {"/home/ann/Lib/a.txt"}, "");
 *     ...the file manager shows them; an activated item sends its command
 *     if (menuThreadsRunning ()) ...keep `host`: a menu thread still uses it
 *
 * The extension is asked on a thread of its own, so that a stalled client
 * costs the menu, not the file manager: menuItems waits for it on the main
 * thread for at most kMenuWaitMs and gives no menu that time when the
 * answer comes later (the caches have it by the next time). Null when the
 * extension offers nothing. A command that could not be sent is shown as
 * the file manager's notification, and as a warning in its log; an item
 * the extension refused (S_FALSE, E_INVALIDARG) is only logged.
 */
#ifndef TV_EXT_NAUTILUS_MENU_ITEMS_H
#define TV_EXT_NAUTILUS_MENU_ITEMS_H

#include "extension-host.h"

#include <glib.h>

#include <string>
#include <vector>

namespace exthost {

inline constexpr int kMenuWaitMs = 1500;

// A list of one NautilusMenuItem (the product's entry, with the items in
// its submenu), owned by the caller; null for no menu.
GList *menuItems (ExtensionHost &host, const std::vector<std::string> &selection,
                  const std::string &folder);

// True while a thread of menuItems still asks the extension.
bool menuThreadsRunning ();

} // namespace exthost

#endif
