/*
 * SyncErrorStore: what the client remembers about sync errors, per signed-in
 * account, in "sync_error.db" in the data folder.
 *
 *   RepoSyncError  for each library, the id of the last sync error that a
 *                  daemon notification reported for it (the notification
 *                  poller writes it; the library views read it, and remove
 *                  it when the user discards the library's errors);
 *   SyncErrorID    the id of the newest file-sync error that the sync-errors
 *                  list has loaded, so that it notices new ones.
 *
 * Every operation works on the rows of the current account only, keyed by
 * its signature (Account::getSignature of AccountManager::currentAccount;
 * the empty signature while there is no signed-in account). Rows stay when
 * an account signs out or is removed, and come back with it.
 *
 * The root builds the one store over the account store and opens it when
 * the tray starts, before the notification poller runs; the poller, the
 * library rows and the sync-errors list get it by constructor:
 *
 *     SyncErrorStore store(&accounts);
 *     store.start();                                 // opens the file once
 *     store.saveRepoSyncError(repoId, 30);
 *     store.getRepoSyncError(repoId);                // 30; -1 when none
 *
 * Errors: a file that cannot be opened is a fatal start-up error
 * (applicationContext()->exitWithError, "failed to open sync error id
 * database"). A failed statement is logged by the SQLite helpers: saves and
 * removals are then lost, reads answer 0 (latest id) or -1 (a library's
 * error). Before a successful start, reads answer the same and writes do
 * nothing. A repeated start keeps the database that is already open.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_SYNC_ERROR_STORE_H
#define TV_CLIENT_SYNC_ERROR_STORE_H

#include <QString>

#include <functional>

#include <sqlite3.h>

class AccountManager;

class SyncErrorStore
{
public:
    // Closed until started. `accounts` (which must outlive the store) gives
    // the current account; none: the empty signature.
    explicit SyncErrorStore(AccountManager *accounts = nullptr);
    ~SyncErrorStore();
    SyncErrorStore(const SyncErrorStore &) = delete;
    SyncErrorStore &operator=(const SyncErrorStore &) = delete;

    // Opens "sync_error.db" in the data folder (applicationContext()) and
    // creates its tables when missing. False after the fatal error above.
    bool start();
    bool isOpen() const { return m_db != nullptr; }

    // The newest file-sync error id the sync-errors list has loaded: 0 when
    // none is stored.
    void saveLatestErrorId(int errorId);
    int getLatestErrorId();

    // The last sync error id stored for a library: -1 when none.
    void saveRepoSyncError(const QString &repoId, int errorId);
    int getRepoSyncError(const QString &repoId);
    void removeRepoSyncError(const QString &repoId);
    // Every library's error of the current account; other accounts and the
    // latest id stay.
    void removeAllRepoSyncErrors();

    // Where the current account's signature comes from; by default the
    // account store of the constructor. Tests switch accounts through it.
    using SignatureSource = std::function<QString()>;
    void setSignatureSource(SignatureSource source);

private:
    QString currentSignature() const;
    SignatureSource defaultSignatureSource() const;

    AccountManager *m_accounts;
    sqlite3 *m_db = nullptr;
    SignatureSource m_signature;
};

#endif
