/*
 * ShellExt: the one class behind the extension's ten objects, and the
 * user's switch that turns them all off.
 *
 * Its kind, fixed at creation by the class id it was made for
 * (class-factory.h), says what it serves: kind 0 is the context menu
 * (context-menu.cpp), kinds 1 to 9 are the overlay identifiers, each for
 * the sync state of the same number (icon-overlay.cpp). The file manager
 * reaches it through three interfaces (platform/shell-interfaces.h):
 *
 *   IShellExtInit                Initialize: the selection of a menu
 *   IContextMenu3                QueryContextMenu, InvokeCommand, ...
 *   IShellIconOverlayIdentifier  IsMemberOf, GetOverlayInfo, GetPriority
 *
 * QueryInterface hands out IUnknown (the same pointer as IShellExtInit,
 * the object's identity), IShellExtInit, IContextMenu and
 * IShellIconOverlayIdentifier; not IContextMenu2 or IContextMenu3, so the
 * host never sends menu messages. Reference counts are atomic; the last
 * Release deletes the object. Every object counts in the module's live
 * objects while it lives.
 *
 * The switch: the value "ShellExtDisabled" under the user's
 * "Software\Tindervale" key (platform/registry.h) switches the extension
 * off while it exists, whatever its data; the client writes it and
 * deletes it. It is read again when the settings file has changed since
 * it was last read (a look at the file's times at each question), and only
 * read, so a settings file that can be read but not written still switches
 * the extension off; a file that cannot be read leaves it on.
 *
 * IsMemberOf answers E_PENDING, not S_FALSE, when the client could not be
 * asked (not running, stalled, or within the hold-off after either): a
 * host that keeps answers must not keep that one, and asks again later.
 *
 * The host asks the nine overlay objects about one path one after the
 * other on one thread: the first works the answer out (the switch, the
 * library, the path's state), and the others of that round take it from
 * the thread's last answer, so a path costs one question, not nine.
 */
#ifndef TV_EXT_SHELL_EXT_H
#define TV_EXT_SHELL_EXT_H

#include "../../platform/shell-interfaces.h"
#include "class-ids.h"
#include "commands.h"

#include <atomic>
#include <string>
#include <vector>

namespace lumivar {

class StatusCaches;

bool isShellExtEnabled ();

// What a context-menu item sends when chosen.
enum class MenuCommand {
    ShareLink,
    InternalLink,
    Lock,
    Unlock,
    ShareToUser,
    ShareToGroup,
    History,
    LockedBy,
    UploadLink,
};

// Where an object asks and sends; the process's caches and connections
// unless a test names others.
struct ShellExtServices {
    StatusCaches *caches = nullptr;
    CommandTargets targets;
};

class ShellExt : public shell::IContextMenu3,
                 public shell::IShellIconOverlayIdentifier,
                 public shell::IShellExtInit {
public:
    static constexpr int kContextMenuKind = 0;

    explicit ShellExt (int kind, ShellExtServices services = {});

    int kind () const { return m_kind; }

    // IUnknown (shared by the three interfaces).
    shell::HRESULT QueryInterface (shell::REFIID riid, void **object) override;
    shell::ULONG AddRef () override;
    shell::ULONG Release () override;

    // IShellExtInit.
    shell::HRESULT Initialize (shell::LPCITEMIDLIST folder, shell::IDataObject *selection,
                               shell::HKEY progId) override;

    // IContextMenu3.
    shell::HRESULT QueryContextMenu (shell::HMENU menu, shell::UINT index, shell::UINT firstCommand,
                                     shell::UINT lastCommand, shell::UINT flags) override;
    shell::HRESULT InvokeCommand (shell::CMINVOKECOMMANDINFO *info) override;
    shell::HRESULT GetCommandString (shell::UINT_PTR command, shell::UINT type,
                                     shell::UINT *reserved, shell::LPSTR name,
                                     shell::UINT size) override;
    shell::HRESULT HandleMenuMsg (shell::UINT message, shell::WPARAM wparam,
                                  shell::LPARAM lparam) override;
    shell::HRESULT HandleMenuMsg2 (shell::UINT message, shell::WPARAM wparam, shell::LPARAM lparam,
                                   shell::LRESULT *result) override;

    // IShellIconOverlayIdentifier.
    shell::HRESULT IsMemberOf (shell::LPCWSTR path, shell::DWORD attributes) override;
    shell::HRESULT GetOverlayInfo (shell::LPWSTR iconFile, int size, int *index,
                                   shell::DWORD *flags) override;
    shell::HRESULT GetPriority (int *priority) override;

    // The normalised path Initialize chose; for tests.
    const std::string &selectedPath () const { return m_selectedPath; }

private:
    ~ShellExt () override;

    // markOf's answer when the client could not be asked.
    static constexpr int kMarkUnknown = -1;

    StatusCaches &caches ();
    // The kind of mark `path` gets (its state), 0 for none, kMarkUnknown
    // when the library list or the path's state could not be had.
    int markOf (shell::LPCWSTR path, shell::DWORD attributes);
    // IsMemberOf's result for `mark`.
    shell::HRESULT answerOf (int mark) const;
    void buildSubMenu (const RepoInfo &repo, const std::string &path,
                       const std::string &pathInRepo);
    void insertMenuItem (const char *english, MenuCommand command);

    std::atomic<shell::ULONG> m_refs{0};
    const int m_kind;
    ShellExtServices m_services;
    std::string m_selectedPath;
    shell::HMENU m_parentMenu = nullptr;
    shell::HMENU m_subMenu = nullptr;
    // Once the submenu is inside the host's menu, that menu owns it.
    bool m_subMenuHandedOver = false;
    shell::UINT m_insertPosition = 0;
    shell::UINT m_firstCommand = 0;
    shell::UINT m_lastCommand = 0;
    shell::UINT m_subMenuItemCount = 0;
    std::vector<MenuCommand> m_itemCommands;
    bool m_fromDrive = false;
};

} // namespace lumivar

#endif
