/*
 * The few calls of the file manager's system API that the extension's
 * objects make (menus, item id lists, file attributes, the user's
 * language), in the shape the objects are written against. The host module
 * builds the menus it hands to QueryContextMenu with the same calls and
 * reads back what the extension put in them.
 *
 *     HMENU menu = CreateMenu ();
 *     ext->QueryContextMenu (menu, 0, 1, 0x7fff, CMF_NORMAL);
 *     for (UINT i = 0; i < GetMenuItemCount (menu); ++i) {
 *         MenuItemView item;
 *         GetMenuItemView (menu, i, &item);      // text, id, popup
 *     }
 *     DestroyMenu (menu);                          // and its popups
 *
 * A menu owns the popups inserted into it: destroying it destroys them.
 * Every call on a menu handle is safe from any thread, one call at a time
 * per menu.
 */
#ifndef TV_EXT_SHELL_API_H
#define TV_EXT_SHELL_API_H

#include "shell-interfaces.h"

#include <string>

namespace shell {

// Flags of InsertMenuW.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_POPUP = 0x0010;
// QueryContextMenu's flags.
inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
// SetMenuInfo.
inline constexpr DWORD MIM_STYLE = 0x0010;
inline constexpr DWORD MIM_APPLYTOSUBMENUS = 0x80000000;
inline constexpr DWORD MNS_CHECKORBMP = 0x04000000;
// GetOverlayInfo's flags.
inline constexpr DWORD ISIOI_ICONFILE = 0x0001;
inline constexpr DWORD ISIOI_ICONINDEX = 0x0002;
// File attributes.
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The success code of QueryContextMenu that reports `count` ids used.
inline constexpr HRESULT MAKE_HRESULT_IDS (UINT count)
{
    return HRESULT (count & 0xFFFF);
}

// An item id list names one folder of the host: here its path.
struct ITEMIDLIST {
    std::u16string path;
};

HMENU CreateMenu ();
// Destroys `menu` and the popups inserted into it.
BOOL DestroyMenu (HMENU menu);
// Inserts before position `position` (or at the end when past it): a
// string item (`id` its command id), a separator, or a popup (`id` the
// popup's handle, which the menu then owns). Only MF_BYPOSITION.
BOOL InsertMenuW (HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL SetMenuInfo (HMENU menu, DWORD mask, DWORD style);
int GetMenuItemCount (HMENU menu);

struct MenuItemView {
    bool separator = false;
    UINT id = 0;
    std::u16string text;
    // The popup of a popup item, else null.
    HMENU popup = nullptr;
    DWORD style = 0;
};
// Item `position` of `menu`; false when there is none.
BOOL GetMenuItemView (HMENU menu, UINT position, MenuItemView *out);
// Menus created and not yet destroyed, for tests that check nothing leaks.
int LiveMenuCount ();

// The folder path of `list`, NUL-terminated, into `path` (at most `size`
// characters); false for a null or empty list or a path that does not fit.
BOOL SHGetPathFromIDListW (LPCITEMIDLIST list, LPWSTR path, UINT size);

// FILE_ATTRIBUTE_DIRECTORY for a folder (links are not followed),
// FILE_ATTRIBUTE_NORMAL for anything else, INVALID_FILE_ATTRIBUTES when
// the path cannot be examined.
DWORD GetFileAttributesW (LPCWSTR path);

// A window of the host, which a handler names as the owner of the message
// boxes it shows (CMINVOKECOMMANDINFO's hwnd). The host shows the text as
// it can (here: the file manager's notification); `show` may be called on
// any thread, and the window must outlive every handler that holds it.
struct HostWindow {
    void (*show) (HostWindow *window, const std::string &caption,
                  const std::string &text) = nullptr;
};
inline constexpr UINT MB_ICONWARNING = 0x0030;
// InvokeCommand's fMask: the host asks for no user interface.
inline constexpr DWORD CMIC_MASK_FLAG_NO_UI = 0x0400;
// Shows `text` to the user in the host's way, owned by `owner` (a
// HostWindow); nothing without an owner. 1 when shown.
int MessageBoxW (HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The two-letter code of the user's language, as the file manager chooses
// its own: the first of LANGUAGE's list, unless the messages locale (LC_ALL,
// LC_MESSAGES, then LANG) is "C" or "POSIX", which turn translations off;
// else the messages locale; "C" when none is set.
std::string UserLanguageCode ();

} // namespace shell

#endif
