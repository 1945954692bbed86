/*
 * FileBrowserManager: the registry of open cloud file browser windows, one
 * window per account and library. Whoever wants to show a library in the
 * browser goes through it: the window already open is raised (and moved to
 * the folder asked for), else a new one is made, shown centred on the
 * first screen and deleted when it closes.
 *
 *     FileBrowserManager windows;
 *     windows.setCollaborators(with);          // what every window is built with
 *     windows.followAccounts(accountStore);
 *     windows.openOrActivateDialog(account, repo, "docs");   // shows /docs/
 *     windows.getDialog(account, repo.id);     // the open window, or null
 *     windows.closeAllDialogByAccount(account);
 *
 * Two windows are the same when their accounts are equal (server and user
 * name) and their library ids are equal. Once it follows an account store,
 * an account whose sign-in expired loses its windows, and every window
 * closes before the store makes another account current. The windows it
 * still holds when it goes are deleted with it, since they use its
 * collaborators. GUI thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_MANAGER_H
#define TV_CLIENT_FILE_BROWSER_MANAGER_H

#include "account.h"
#include "file-browser-dialog.h"
#include "server-repo.h"

#include <QList>
#include <QObject>
#include <QPointer>

class AccountManager;

class FileBrowserManager : public QObject
{
    Q_OBJECT

public:
    explicit FileBrowserManager(QObject *parent = nullptr);
    ~FileBrowserManager() override;

    // What windows made from now on are built with.
    void setCollaborators(const FileBrowserCollaborators &with) { m_with = with; }
    // Closes windows as the accounts of `accounts` change (null: none).
    void followAccounts(AccountManager *accounts);

    // The window of the account's library, now raised and active. `path` is
    // a folder of the library ("docs", "/docs" and "/docs/" alike; empty:
    // the root for a new window, where it is for an open one).
    FileBrowserDialog *openOrActivateDialog(const Account &account, const ServerRepo &repo,
                                            const QString &path);
    // The open window of the account's library `repoId`; null when none.
    FileBrowserDialog *getDialog(const Account &account, const QString &repoId) const;
    // The open windows, in the order they were opened.
    QList<FileBrowserDialog *> dialogs() const { return m_dialogs; }
    // Deletes every window now, without closing it first: for the end of
    // the program, while the application object still exists (windows
    // cannot outlive it).
    void deleteAllDialogs();

public slots:
    void closeAllDialogByAccount(const Account &account);
    void closeAllDialogs();

private slots:
    void onAboutToClose();

private:
    FileBrowserCollaborators m_with;
    QPointer<AccountManager> m_accounts;
    QList<FileBrowserDialog *> m_dialogs;
};

#endif
