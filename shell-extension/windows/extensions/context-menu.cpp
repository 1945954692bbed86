// The context-menu side of ShellExt (kind 0): the selection, the submenu
// of library actions that fit it, and sending the chosen one.
#include "../../common/log.h"
#include "../../platform/shell-api.h"
#include "../common/ext-utils.h"
#include "menu-translations.h"
#include "shell-ext.h"
#include "status-caches.h"

#include <cstring>
#include <functional>
#include <memory>

using namespace shell;

namespace lumivar {

namespace {

constexpr char kProductName[] = "Tindervale";
constexpr char16_t kHelpText[] = u"This is Tindervale help string.";
// Shown when a sent command reports failure; which one is chosen by whether the library came from
// the drive.
constexpr char kClientUnreachable[] =
    "The command could not be sent to Tindervale. Make sure the Tindervale client is running, "
    "then try again.";
constexpr char kDriveUnreachable[] =
    "The command could not be sent to Lumidisk. Make sure Lumidisk is running, then try again.";
// GetCommandString's request types that pass a UTF-16 buffer.
constexpr UINT GCS_UNICODE = 0x0004;

// A fresh request on path for a menu item's command; a value outside the switch returns null.
std::unique_ptr<SimpleAppletCommand> makeCommand (MenuCommand command, const std::string &path)
{
    switch (command) {
    case MenuCommand::ShareLink:
        return std::make_unique<GetShareLinkCommand> (path);
    case MenuCommand::InternalLink:
        return std::make_unique<GetInternalLinkCommand> (path);
    case MenuCommand::Lock:
        return std::make_unique<LockFileCommand> (path);
    case MenuCommand::Unlock:
        return std::make_unique<UnlockFileCommand> (path);
    case MenuCommand::ShareToUser:
        return std::make_unique<PrivateShareCommand> (path, false);
    case MenuCommand::ShareToGroup:
        return std::make_unique<PrivateShareCommand> (path, true);
    case MenuCommand::History:
        return std::make_unique<ShowHistoryCommand> (path);
    case MenuCommand::LockedBy:
        return std::make_unique<ShowLockedByCommand> (path);
    case MenuCommand::UploadLink:
        return std::make_unique<GetUploadLinkByCommand> (path);
    }
    return nullptr;
}

std::u16string toWide (const std::string &text)
{
    // Text that is not valid UTF-8 becomes empty rather than failing, so such a label or message
    // shows empty.
    return utf8ToWide (text).value_or (std::u16string ());
}

} // namespace

HRESULT ShellExt::Initialize (LPCITEMIDLIST folder, IDataObject *selection, HKEY)
{
    // Item commands from an earlier build are dropped each time the host initialises this object.
    m_itemCommands.clear ();
    char16_t buffer[4096];
    // A readable folder path becomes the target first, and a call without a selection, or with
    // several items, keeps it.
    if (folder && SHGetPathFromIDListW (folder, buffer, sizeof buffer / sizeof buffer[0]))
        m_selectedPath = normalizedPath (wideToUtf8 (buffer));
    if (!selection)
        return S_OK;
    const UINT count = selection->ItemCount ();
    if (count == 0)
        return E_INVALIDARG;
    // Several items: the menu is offered for the folder alone, if any.
    if (count > 1)
        return S_FALSE;
    // The first call asks only for the length, counted with the terminator, so 1 or less means an
    // empty path.
    const UINT needed = selection->ItemPath (0, nullptr, 0);
    if (needed <= 1)
        return E_INVALIDARG;
    std::u16string path (needed, u'\0');
    const UINT copied = selection->ItemPath (0, path.data (), needed);
    // A copy that fills the whole buffer leaves no room for the terminator and is taken for
    // failure; with needed 10 and copied 9, nine characters are kept.
    if (copied == 0 || copied >= needed)
        return E_INVALIDARG;
    path.resize (copied);
    m_selectedPath = normalizedPath (wideToUtf8 (path));
    // A path that fails to convert, or that normalises to empty such as "/", refuses the object.
    return m_selectedPath.empty () ? E_INVALIDARG : S_OK;
}

HRESULT ShellExt::QueryContextMenu (HMENU menu, UINT index, UINT firstCommand, UINT lastCommand,
                                    UINT flags)
{
    // Paths of three characters or fewer after normalising, such as "C:" or "C:/a", get no menu.
    if (!isShellExtEnabled () || (flags & CMF_DEFAULTONLY) || m_selectedPath.size () <= 3)
        return MAKE_HRESULT_IDS (0);
    std::string pathInRepo;
    RepoInfo repo;
    // Only a path inside a known library qualifies, and a pathInRepo of length 0 or 1 gets no
    // menu.
    if (!caches ().findRepoForPath (m_selectedPath, &pathInRepo, &repo) || pathInRepo.size () <= 1)
        return MAKE_HRESULT_IDS (0);
    // A menu is built once per object.
    if (m_subMenuHandedOver)
        return MAKE_HRESULT_IDS (0);

    m_subMenuItemCount = 0;
    m_insertPosition = 0;
    m_parentMenu = menu;
    m_firstCommand = firstCommand;
    m_lastCommand = lastCommand;
    // Items go into m_subMenu before it is attached, which also fills m_itemCommands in id order.
    buildSubMenu (repo, m_selectedPath, pathInRepo);

    const std::u16string product = toWide (kProductName);
    if (!InsertMenuW (menu, index, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr))
        return MAKE_HRESULT_IDS (1);
    if (!InsertMenuW (menu, index + 1, MF_BYPOSITION | MF_POPUP,
                      reinterpret_cast<UINT_PTR> (m_subMenu), product.c_str ()))
        return MAKE_HRESULT_IDS (1);
    // Set as soon as the submenu is attached to the host's menu, so a later insert failure still
    // prevents a second build.
    m_subMenuHandedOver = true;
    if (!InsertMenuW (menu, index + 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr))
        return MAKE_HRESULT_IDS (1);
    SetMenuInfo (menu, MIM_STYLE | MIM_APPLYTOSUBMENUS, MNS_CHECKORBMP);
    // Three are added for the two separators and the popup entry, so four items give 7.
    return MAKE_HRESULT_IDS (m_subMenuItemCount + 3);
}

void ShellExt::buildSubMenu (const RepoInfo &repo, const std::string &path,
                             const std::string &pathInRepo)
{
    m_fromDrive = repo.fromDrive;
    insertMenuItem ("get share link", MenuCommand::ShareLink);
    if (repo.internalLinkSupported)
        insertMenuItem ("get internal link", MenuCommand::InternalLink);

    const std::u16string wide = toWide (path);
    const DWORD attributes = GetFileAttributesW (wide.c_str ());
    // A path that cannot be examined is taken for a file, not a folder.
    const bool isFolder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (isFolder) {
        if (repo.privateShareSupported) {
            insertMenuItem ("share to a user", MenuCommand::ShareToUser);
            insertMenuItem ("share to a group", MenuCommand::ShareToGroup);
        }
        insertMenuItem ("get upload link", MenuCommand::UploadLink);
        return;
    }
    // Asked as a file, not a folder: LockedByMe offers unlock, Locked shows who holds the lock,
    // ReadOnly gets no lock entry, and any other state offers lock.
    switch (caches ().getFileStatus (path, repo.repoId, pathInRepo, false)) {
    case LockedByMe:
        insertMenuItem ("unlock this file", MenuCommand::Unlock);
        break;
    case Locked:
        insertMenuItem ("locked by ...", MenuCommand::LockedBy);
        break;
    case ReadOnly:
        break;
    default:
        insertMenuItem ("lock this file", MenuCommand::Lock);
        break;
    }
    insertMenuItem ("view file history", MenuCommand::History);
}

void ShellExt::insertMenuItem (const char *english, MenuCommand command)
{
    const std::u16string text = toWide (menuText (english));
    // The id is firstCommand + count + 1, so the first item gets firstCommand + 1 and
    // InvokeCommand's offset 1 maps to m_itemCommands[0].
    InsertMenuW (m_subMenu, m_insertPosition++, MF_BYPOSITION | MF_STRING,
                 m_firstCommand + m_subMenuItemCount + 1, text.c_str ());
    ++m_subMenuItemCount;
    m_itemCommands.push_back (command);
}

HRESULT ShellExt::InvokeCommand (CMINVOKECOMMANDINFO *info)
{
    if (!info)
        return E_INVALIDARG;
    const uintptr_t verb = reinterpret_cast<uintptr_t> (info->lpVerb);
    // A verb with any bit above the low 16 set is a text verb pointer, not an offset, and is
    // refused.
    if ((verb >> 16) != 0 || m_selectedPath.empty ())
        return E_INVALIDARG;
    const UINT offset = UINT (verb & 0xFFFF);
    if (offset == 0)
        return S_OK;
    // The subtraction is unsigned, so any offset past the items fails this one check.
    if (offset - 1 >= m_itemCommands.size ()) {
        LUMV_EXT_LOG ("invalid menu id %u", offset - 1);
        return S_FALSE;
    }
    std::unique_ptr<SimpleAppletCommand> command =
        makeCommand (m_itemCommands[offset - 1], m_selectedPath);
    // A command that does not get through would otherwise look as if it
    // had been carried out: the user is told, in the host's window.
    const HWND owner = (info->fMask & CMIC_MASK_FLAG_NO_UI) ? nullptr : info->hwnd;
    const bool toDrive = m_fromDrive;
    // The callback runs on the send thread, possibly after this object is gone, so it captures
    // only owner and toDrive by value.
    const std::function<void (bool)> done = [owner, toDrive] (bool sent) {
        if (sent || !owner)
            return;
        const std::u16string text = toWide (toDrive ? kDriveUnreachable : kClientUnreachable);
        MessageBoxW (owner, text.c_str (), toWide (kProductName).c_str (), MB_ICONWARNING);
    };
    // E_FAIL only when no thread could be made; a failure to send later is reported through done
    // alone.
    if (!command->send (m_fromDrive, done, m_services.targets))
        return E_FAIL;
    // The state the menu was built from is about to change (a lock): the
    // question that the change's notification brings must reach the client.
    caches ().forgetFileStatus (m_selectedPath);
    return S_OK;
}

HRESULT ShellExt::GetCommandString (UINT_PTR, UINT type, UINT *, LPSTR name, UINT size)
{
    if (!name || size == 0)
        return S_OK;
    // The help text's length without its terminator, capped at size - 1 so the terminator always
    // fits; size 10 copies nine characters.
    const size_t length = sizeof kHelpText / sizeof kHelpText[0] - 1;
    const size_t copied = length < size - 1 ? length : size - 1;
    if (type & GCS_UNICODE) {
        char16_t *out = reinterpret_cast<char16_t *> (name);
        std::memcpy (out, kHelpText, copied * sizeof (char16_t));
        out[copied] = u'\0';
    } else {
        // The narrow form truncates each UTF-16 unit to a char; the help text is plain ASCII, so
        // every character survives unchanged.
        for (size_t i = 0; i < copied; ++i)
            name[i] = char (kHelpText[i]);
        name[copied] = '\0';
    }
    return S_OK;
}

HRESULT ShellExt::HandleMenuMsg (UINT message, WPARAM wparam, LPARAM lparam)
{
    return HandleMenuMsg2 (message, wparam, lparam, nullptr);
}

HRESULT ShellExt::HandleMenuMsg2 (UINT, WPARAM, LPARAM, LRESULT *)
{
    return S_OK;
}

} // namespace lumivar
