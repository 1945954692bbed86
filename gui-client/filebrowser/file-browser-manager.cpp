/*
 * Keeps a list of open file browser windows with at most one per account and library, and creates
 * or reuses them on request. openOrActivateDialog normalises the folder, looks for an existing
 * window with getDialog, and either builds a new one from the stored collaborators or moves the
 * open one to that folder. Windows leave the list through their aboutToClose signal or their
 * destruction. Once an account store is followed, its signals drive the two close slots, and the
 * destructor deletes whatever is still listed.
 */
#include "file-browser-manager.h"

#include "account-manager.h"
#include "desktop-helpers.h"

FileBrowserManager::FileBrowserManager(QObject *parent) : QObject(parent) { }

FileBrowserManager::~FileBrowserManager()
{
    deleteAllDialogs();
}

void FileBrowserManager::deleteAllDialogs()
{
    // The list is copied and cleared before any delete, so a destroyed handler running during the
    // loop removes nothing from the list being walked.
    const QList<FileBrowserDialog *> windows = m_dialogs;
    m_dialogs.clear();
    for (FileBrowserDialog *window : windows) {
        // Dropping every connection from the window to this manager, the destroyed lambda
        // included, keeps the deletes from calling back into the manager.
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

void FileBrowserManager::followAccounts(AccountManager *accounts)
{
    // The old store's signals are cut first, so only the current store can close windows;
    // m_accounts is a QPointer and reads null once that store has been deleted.
    if (m_accounts)
        disconnect(m_accounts, nullptr, this, nullptr);
    m_accounts = accounts;
    if (!accounts)
        return;
    connect(accounts, &AccountManager::accountAboutToRelogin, this,
            &FileBrowserManager::closeAllDialogByAccount);
    connect(accounts, &AccountManager::beforeAccountSwitched, this,
            &FileBrowserManager::closeAllDialogs);
}

FileBrowserDialog *FileBrowserManager::openOrActivateDialog(const Account &account,
                                                            const ServerRepo &repo,
                                                            const QString &path)
{
    // "docs" becomes "/docs/", "/docs" becomes "/docs/", and an empty path becomes "/".
    QString folder = path;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));

    FileBrowserDialog *window = getDialog(account, repo.id);
    if (!window) {
        window = new FileBrowserDialog(account, repo, folder, m_with);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        const QRect screen = getScreenGeometry(0);
        window->move(screen.center() - window->rect().center());
        m_dialogs.append(window);
        connect(window, &FileBrowserDialog::aboutToClose, this,
                &FileBrowserManager::onAboutToClose);
        // A window deleted without closing (a hidden one closed, its
        // parent gone) is forgotten too.
        connect(window, &QObject::destroyed, this, [this, window] { m_dialogs.removeOne(window); });
    } else if (!path.isEmpty()) {
        window->enterPath(folder);
    }
    window->raise();
    window->activateWindow();
    return window;
}

FileBrowserDialog *FileBrowserManager::getDialog(const Account &account,
                                                 const QString &repoId) const
{
    for (FileBrowserDialog *window : m_dialogs) {
        if (window->account() == account && window->repo().id == repoId)
            return window;
    }
    return nullptr;
}

void FileBrowserManager::closeAllDialogByAccount(const Account &account)
{
    QList<FileBrowserDialog *> closing;
    // Matches are gathered before any is closed, because closing shrinks m_dialogs while it would
    // be iterated.
    for (FileBrowserDialog *window : std::as_const(m_dialogs)) {
        if (window->account() == account)
            closing.append(window);
    }
    // Each close takes the window out of the list (aboutToClose).
    for (FileBrowserDialog *window : std::as_const(closing))
        window->close();
}

void FileBrowserManager::closeAllDialogs()
{
    // The loop walks a copy, since every close takes its window out of m_dialogs.
    const QList<FileBrowserDialog *> closing = m_dialogs;
    for (FileBrowserDialog *window : closing)
        window->close();
}

void FileBrowserManager::onAboutToClose()
{
    // A sender that is not a FileBrowserDialog, or a direct call with no sender, removes nothing.
    if (auto *window = qobject_cast<FileBrowserDialog *>(sender()))
        m_dialogs.removeOne(window);
}
