/*
 * Stands in for the shell's menu calls, plus a few path, file, message and language helpers, on
 * plain C++ and POSIX. A menu handle is a Menu pointer, and a popup item holds its submenu's
 * pointer, so destroying the root frees the whole tree. Each menu locks its own mutex, and a
 * live-menu counter rises in CreateMenu and falls once for each menu destroyed.
 */
#include "shell-api.h"

#include "../windows/common/ext-utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace shell {

namespace {

struct Menu;

struct Item {
    bool separator = false;
    UINT id = 0;
    std::u16string text;
    Menu *popup = nullptr;
};

struct Menu {
    std::mutex mutex;
    std::vector<Item> items;
    DWORD style = 0;
};

std::atomic<int> g_liveMenus{0};

// Takes the items out under the lock, then frees the submenus without holding it, so no child's
// lock is taken while the parent's is held.
void destroyTree (Menu *menu)
{
    std::vector<Item> items;
    {
        std::lock_guard<std::mutex> lock (menu->mutex);
        items.swap (menu->items);
    }
    for (Item &item : items)
        if (item.popup)
            destroyTree (item.popup);
    delete menu;
    --g_liveMenus;
}

// Locks the parent first, then each submenu in turn, top down.
void applyStyle (Menu *menu, DWORD style, bool toSubmenus)
{
    std::lock_guard<std::mutex> lock (menu->mutex);
    menu->style = style;
    if (toSubmenus)
        for (Item &item : menu->items)
            if (item.popup)
                applyStyle (item.popup, style, true);
}

} // namespace

HMENU CreateMenu ()
{
    ++g_liveMenus;
    return new Menu;
}

BOOL DestroyMenu (HMENU handle)
{
    if (!handle)
        return 0;
    destroyTree (static_cast<Menu *> (handle));
    return 1;
}

BOOL InsertMenuW (HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCWSTR text)
{
    // Only positions are accepted; a call without MF_BYPOSITION fails.
    if (!handle || !(flags & MF_BYPOSITION))
        return 0;
    Item item;
    if (flags & MF_SEPARATOR) {
        item.separator = true;
    } else {
        if (!text)
            return 0;
        item.text = text;
        if (flags & MF_POPUP) {
            // For a popup, the id carries the submenu's handle; a menu cannot be its own submenu.
            item.popup = reinterpret_cast<Menu *> (id);
            if (!item.popup || item.popup == handle)
                return 0;
        } else {
            item.id = UINT (id);
        }
    }
    Menu *menu = static_cast<Menu *> (handle);
    std::lock_guard<std::mutex> lock (menu->mutex);
    // A position past the end appends: position 9 in a menu of 3 items inserts at 3.
    const size_t at = position < menu->items.size () ? position : menu->items.size ();
    menu->items.insert (menu->items.begin () + long (at), std::move (item));
    return 1;
}

BOOL SetMenuInfo (HMENU handle, DWORD mask, DWORD style)
{
    if (!handle)
        return 0;
    if (mask & MIM_STYLE)
        applyStyle (static_cast<Menu *> (handle), style, mask & MIM_APPLYTOSUBMENUS);
    return 1;
}

int GetMenuItemCount (HMENU handle)
{
    if (!handle)
        return -1;
    Menu *menu = static_cast<Menu *> (handle);
    std::lock_guard<std::mutex> lock (menu->mutex);
    return int (menu->items.size ());
}

BOOL GetMenuItemView (HMENU handle, UINT position, MenuItemView *out)
{
    if (!handle || !out)
        return 0;
    Menu *menu = static_cast<Menu *> (handle);
    std::lock_guard<std::mutex> lock (menu->mutex);
    if (position >= menu->items.size ())
        return 0;
    const Item &item = menu->items[position];
    out->separator = item.separator;
    out->id = item.id;
    out->text = item.text;
    out->popup = item.popup;
    // The style is kept per menu, so every item reports its menu's style.
    out->style = menu->style;
    return 1;
}

int LiveMenuCount ()
{
    return g_liveMenus.load ();
}

BOOL SHGetPathFromIDListW (LPCITEMIDLIST list, LPWSTR path, UINT size)
{
    // size counts the terminator: a path of 5 units needs a size of at least 6.
    if (!list || list->path.empty () || !path || list->path.size () + 1 > size)
        return 0;
    list->path.copy (path, list->path.size ());
    path[list->path.size ()] = u'\0';
    return 1;
}

DWORD GetFileAttributesW (LPCWSTR path)
{
    if (!path)
        return INVALID_FILE_ATTRIBUTES;
    const std::string utf8 = lumivar::wideToUtf8 (path);
    struct stat st;
    if (utf8.empty () || lstat (utf8.c_str (), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    // Only folder or not is told: any other kind of entry reports as normal.
    return S_ISDIR (st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

int MessageBoxW (HWND owner, LPCWSTR text, LPCWSTR caption, UINT)
{
    HostWindow *window = static_cast<HostWindow *> (owner);
    // Shown through the host window's callback; 0 when there is no window, callback or text.
    if (!window || !window->show || !text)
        return 0;
    window->show (window, caption ? lumivar::wideToUtf8 (caption) : std::string (),
                  lumivar::wideToUtf8 (text));
    return 1;
}

std::string UserLanguageCode ()
{
    // The order in which the file manager's own translations are chosen:
    // LANGUAGE (a list of languages, the first one preferred) unless the
    // messages locale is "C", then LC_ALL, LC_MESSAGES and LANG.
    std::string locale = "C";
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv (name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    const char *languages = std::getenv ("LANGUAGE");
    // LC_ALL wins over LANG. Example: LANG=de_DE.UTF-8 with LANGUAGE=::fr:en skips the two empty
    // entries and picks fr; with LANG=C, LANGUAGE is ignored and C is returned.
    if (languages && *languages && locale != "C" && locale != "POSIX") {
        const std::string list (languages);
        for (size_t start = 0; start < list.size ();) {
            const size_t end = std::min (list.find (':', start), list.size ());
            if (end > start) {
                locale = list.substr (start, end - start);
                break;
            }
            start = end + 1;
        }
    }
    // Cuts at the first of _ . @: de_DE.UTF-8 gives de, and sr@latin gives sr.
    return locale.substr (0, locale.find_first_of ("_.@"));
}

} // namespace shell
