/*
 * AccountView: the strip under the main panel's header that shows who is
 * signed in (round avatar, name, server link) and carries every account
 * operation: switching between stored accounts, adding one, editing an
 * account's server address, logging out and in, deleting, opening the
 * server's web site, the settings, the library sort order and refreshing
 * the current tab.
 *
 *     auto *view = new AccountView(collaborators);   // MainWindowCollaborators
 *     connect(view, &AccountView::refresh, panel, ...);
 *     connect(view, &AccountView::sortOrderUpdated, panel, ...);
 *     connect(view, &AccountView::settingsRequested, ...);
 *     ...on every change of the accounts: view->onAccountChanged();
 *
 * It keeps no account state: the list and the tokens are the account
 * store's, the sort order the settings manager's. The account menu holds
 * one submenu per account ("Choose", "Account settings", "Logout" or
 * "Login", "Delete"), each action carrying its Account, then "Add an
 * account".
 *
 * Logging out and deleting first ask the daemon (through the DaemonService,
 * within its time limit, never waiting) to drop the account's sync tokens
 * or libraries; meanwhile the view is busy (isBusy(): the account menu and
 * its button disabled, a busy cursor), so one such operation runs at a
 * time. When the daemon cannot, nothing else happens and a warning says
 * which libraries still sync. Only then are the account's browser windows
 * closed and its cached files cleaned (CloudBrowserHooks, for that
 * account), and the token cleared or the account removed.
 *
 * Every control has an accessible name and is reached by Tab; the refresh
 * icon is a button to screen readers and answers Enter and Space. GUI
 * thread.
 */
#ifndef TV_CLIENT_ACCOUNT_VIEW_H
#define TV_CLIENT_ACCOUNT_VIEW_H

#include "account.h"
#include "daemon-libraries.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

class AccountManager;
class AutoLoginService;
class AvatarService;
class CloudBrowserHooks;
class IconButtonLabel;
class MainWindowDialogs;
class DaemonService;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class SettingsManager;
struct MainWindowCollaborators;

class AccountView : public QWidget
{
    Q_OBJECT

public:
    // Uses the accounts, settings, daemon, dialogs, browser hooks and
    // avatars; each must outlive the view.
    explicit AccountView(const MainWindowCollaborators &collaborators, QWidget *parent = nullptr);
    ~AccountView() override;

    // How an account is named: its display name, else its contact e-mail,
    // else its e-mail, else its login name.
    static QString accountLabel(const Account &account);

    QMenu *accountMenu() const { return m_accountMenu; }
    QMenu *sortMenu() const { return m_sortMenu; }
    // True while a logout or deletion waits for the daemon.
    bool isBusy() const { return m_busy; }

signals:
    // Emitted when the user asked to refresh the current tab.
    void refresh();
    // Emitted after the user chose a sort order of the libraries.
    void sortOrderUpdated();
    // Emitted when the user asked for the settings dialog.
    void settingsRequested();
    // Emitted when a logout or deletion has ended, done or refused.
    void accountOperationFinished();

public slots:
    void onAccountChanged();
    void showAddAccountDialog();
    void deleteAccount();
    void editAccountSettings();
    void onAccountItemClicked();
    void updateAccountInfoDisplay();
    void updateAvatar();
    void toggleAccount();
    void visitServerInBrowser(const QString &link);
    void slotShowSettingsDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The daemon's answer to a logout or a deletion.
    struct AccountCallResult : DaemonAnswer
    {
        // The names of the account's libraries that the daemon synced
        // before the call (empty when they could not be read).
        QStringList libraries;
    };

    // The account of the action that sent the signal; false when the
    // sender is no action.
    bool senderAccount(Account *account) const;
    void logout(const Account &account);
    void login(const Account &account);
    // Drops the account's sync tokens (or with `unsync` its libraries) in
    // the daemon, busy until it answered.
    void askDaemon(const Account &account, bool unsync);
    void setBusy(bool busy);
    void onLogoutAnswered(const Account &account, const AccountCallResult &result);
    void onUnsyncAnswered(const Account &account, const AccountCallResult &result);
    QString stillSyncingText(const AccountCallResult &result) const;
    void chooseSortOrder(int order);
    void paintAvatar();

    AccountManager *m_accounts;
    SettingsManager *m_settings;
    DaemonService *m_daemon;
    MainWindowDialogs *m_dialogs;
    CloudBrowserHooks *m_browser;
    AvatarService *m_avatars;
    AutoLoginService *m_autoLogin;

    QToolButton *m_accountBtn;
    QLabel *m_email;
    QLabel *m_serverAddr;
    QPushButton *m_settingsBtn;
    QPushButton *m_sortBtn;
    IconButtonLabel *m_refreshLabel;
    QMenu *m_accountMenu;
    QMenu *m_sortMenu;
    QAction *m_sortByTime = nullptr;
    QAction *m_sortByName = nullptr;
    bool m_busy = false;
};

// The avatar `pixmap` clipped to a circle of `size` logical pixels at the
// device pixel ratio `ratio` (the image carries the ratio).
QImage roundAvatar(const QPixmap &pixmap, int size, double ratio);

#endif
