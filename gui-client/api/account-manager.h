/*
 * AccountManager: the client's account store.
 *
 * The list of server accounts the user has signed in to, kept in
 * accounts.db (accounts-db.h) in the data folder, most recently used first:
 * the first account is the current one. The store switches, adds, edits and
 * removes accounts, keeps their ServerInfo and AccountInfo fresh and stored,
 * tells which account a synced library belongs to, and handles the end of
 * an account's authorization: the daemon drops the sync tokens of the
 * account's libraries, the stored token is cleared, the user is asked to
 * sign in again, and after that the libraries get new sync tokens from the
 * server (repo-token-requests.h).
 *
 * The root builds the one store over the daemon service's libraries,
 * answers its questions, starts it before the daemon runs and hands it to
 * whoever uses it:
 *
 *     AccountManager accounts(daemon.libraries());
 *     answerAccountQuestions(&accounts, &prompts); // account-questions.h
 *     accounts.start();                        // -1: client runs on without accounts
 *     ...when the daemon is ready:
 *     accounts.updateAllServerInfo();
 *     accounts.clearSyncTokensOfManualLoginAccounts();
 *     accounts.validateAndUseAccount(accounts.currentAccount());
 *
 * Views read currentAccount() and listen to accountsChanged(). Switching to
 * an account is saving it. The data folder and the exit state come through
 * applicationContext(). The store opens no dialog: what needs the user (a
 * warning, a re-login, a new sign-in) is a signal, which its owner answers.
 *
 * The daemon is asked without waiting (DaemonLibraries): what the store
 * does in the list happens at once, the daemon's part follows when it
 * answers, and a daemon that does not answer changes nothing in the list.
 * Removing an account also unsyncs its libraries in the daemon (they would
 * go on syncing with its tokens otherwise); its ServerInfo rows, and the
 * rows of other stores that reference it, go with its row at once.
 *
 * Threads: everything runs on the GUI thread, except accountForRepo, which
 * the shell extension's threads call too.
 * Signals are emitted on the GUI thread without locks held.
 */
#ifndef TV_CLIENT_ACCOUNT_MANAGER_H
#define TV_CLIENT_ACCOUNT_MANAGER_H

#include "account.h"
#include "api-error.h"
#include "daemon-libraries.h"

#include <QMutex>
#include <QObject>
#include <QStringList>

#include <sqlite3.h>

#include <vector>

class AccountManager : public QObject
{
    Q_OBJECT

public:
    // `daemon` must outlive the store; null (tests of other parts): the
    // store asks no daemon.
    explicit AccountManager(DaemonLibraries *daemon, QObject *parent = nullptr);
    ~AccountManager() override;

    // Opens and prepares accounts.db in the data folder and loads the list.
    // -1 when the file cannot be opened (a fatal error for the applet) or
    // prepared; the store then runs on with an empty list.
    int start();

    // Makes the account current (first) and stores it with the time of now;
    // also how the user switches accounts. Refreshes its server
    // information; its account information is refreshed by whoever follows
    // accountSaved (AccountInfoService).
    void saveAccount(const Account &account);
    // Deletes the account and its rows and asks the daemon to unsync its
    // libraries (isRepoClaimedByAccount, judged against the list as it was
    // before); when it was current, uses the next account or asks for a
    // new sign-in when none is left. 0.
    int removeAccount(const Account &account);
    // Puts the edited `newAccount` in the place of `oldAccount`, in the list
    // and in its row (the remembered two-factor token of the row stays). 0.
    int replaceAccount(const Account &oldAccount, const Account &newAccount);
    // Uses the account when it may sign in by itself, else asks the user to
    // sign it in again.
    void validateAndUseAccount(const Account &account);
    // The server refused the current account's token: the daemon drops its
    // libraries' sync tokens, the token is cleared, the user is told and
    // asked to sign in again. Nothing when there is no signed-in current
    // account.
    void invalidateCurrentLogin();

    // Stores the account information and copies it into the listed account.
    void updateAccountInfo(const Account &account, const AccountInfo &info);
    // Asks the account's server for its information (stored when it comes).
    void updateServerInfo(const Account &account);
    void updateAllServerInfo();

    // Signs the account out in the list and in its row.
    void clearAccountToken(const Account &account);
    // Asks the daemon to drop the sync tokens of the account's libraries; a
    // failure or no answer is shown to the user (warning), when it comes.
    void clearSyncTokens(const Account &account);
    // Both: the sign-out of the account view.
    void clearAccountAndSyncTokens(const Account &account);
    // clearSyncTokens for every account that does not sign in by itself.
    void clearSyncTokensOfManualLoginAccounts();

    const std::vector<Account> &accounts() const { return m_accounts; }
    // The first account, or an empty Account when there is none.
    Account currentAccount() const;
    bool hasAccount() const { return !m_accounts.empty(); }
    // The first account on `host` (fully decoded) with exactly `username`;
    // an empty Account when none.
    Account getAccountByHostAndUsername(const QString &host, const QString &username) const;

    // The account a synced library belongs to: the first listed account on
    // the library's server host with, when the daemon recorded one, the
    // library's e-mail as its username; an empty Account when none (also
    // for a library without a recorded server). Reads only `repo` and the
    // list. Any thread.
    Account accountForRepo(const DaemonRepo &repo) const;

    // Asks the daemon for the account's libraries that have no sync token,
    // the server for their tokens, and hands them to the daemon; a failed
    // request is tried again after a pause, up to 3 times, and shown once.
    // Nothing when the daemon does not answer.
    void fetchMissingRepoTokens(const Account &account);
    // The pause before a failed token fetch is tried again (5000 ms).
    void setRepoTokenRetryPause(int milliseconds) { m_repoTokenRetryPause = milliseconds; }

signals:
    // Emitted when an account is about to be made current (first in every
    // save), and before the current account's server information changes.
    void beforeAccountSwitched();
    // Emitted when a saved account has just been made current, before its
    // server information is asked for and before accountsChanged.
    void accountSaved(const Account &account);
    // Emitted when the list or the current account changed (last in every
    // save, remove, replace and token clearing, the latter not while the
    // client exits).
    void accountsChanged();
    // Emitted when the current account's authorization has ended, before
    // anything is cleared.
    void accountAboutToRelogin(const Account &account);
    // Emitted when that account (its token now empty) must sign in again,
    // and by reloginAccount: the owner runs the re-login dialog and, after
    // a sign-in, fetchMissingRepoTokens for the (new) current account.
    void accountRequireRelogin(const Account &account);
    // Emitted when the current account was removed and none is left: the
    // owner offers the sign-in dialog.
    void signInRequired();
    // Emitted when the user must be told `text` (a warning box).
    void warning(const QString &text);
    // For views that offer to add an account; the store never emits it.
    void requireAddAccount();
    // Emitted when the listed account's information was updated, with it.
    void accountInfoUpdated(const Account &account);

public slots:
    // Asks the owner to sign `account` in again (accountRequireRelogin).
    void reloginAccount(const Account &account);

private slots:
    void serverInfoSuccess(const ServerInfo &info);
    void serverInfoFailed(const ApiError &error);
    void onAboutToQuit();
    void onGetRepoTokensSuccess();
    void onGetRepoTokensFailed(const ApiError &error);

private:
    void sendGetRepoTokensRequest(const Account &account, const QStringList &repoIds, int retries);
    void unsyncLibraries(const Account &account, const std::vector<Account> &accounts);
    std::vector<Account> copyAccounts() const;
    // Index of the first listed account equal to `account`, or -1.
    int indexOf(const Account &account) const;

    sqlite3 *m_db = nullptr;
    std::vector<Account> m_accounts;
    // Guards changes of m_accounts and the copies other threads take.
    mutable QMutex m_accountsMutex;
    int m_repoTokenRetryPause = 5000;
    DaemonLibraries *m_daemon;
};

// The libraries of `repos` (the daemon's) that belong to `account` and have
// no sync token: synced from the account's server host, for the account
// (by the recorded account e-mail; without one, by the recorded user name
// against the display name, or for anyone when neither is recorded).
QStringList collectReposWithoutToken(const Account &account, const std::vector<DaemonRepo> &repos);

#endif
