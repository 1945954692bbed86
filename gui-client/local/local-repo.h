/*
 * LocalRepo: a library the daemon syncs on this computer, as the client
 * shows it: the daemon's library object (LumivarRepo) read into Qt values,
 * plus the account it belongs to and its sync state with display texts.
 *
 * The RPC client (lumivar-rpc-client.h) builds the records: listLocalRepos
 * fills `account`, getLocalRepo fills the sync state (setSyncInfo and the
 * transfer figures). The library views, the tray and the shell-extension
 * server read them. A plain copyable value, declared to the meta-type
 * system as "LocalRepo" so that views can carry it in a QVariant.
 *
 *     LocalRepo repo(object);                 // from the daemon's object
 *     repo.setSyncInfo("downloading", 29);    // 29: no error
 *     repo.syncState == LocalRepo::SyncStateSyncing;
 *
 * Every number starts at 0 and every text empty, also the transfer figures
 * that only a syncing library gets. Texts are translated in the context
 * "QObject", so the GUI thread (or a thread that translates safely) builds
 * them.
 */
#ifndef TV_CLIENT_LOCAL_REPO_H
#define TV_CLIENT_LOCAL_REPO_H

#include "account.h"

#include <QMetaType>
#include <QString>

typedef struct _LumivarRepo LumivarRepo;

// The sync error id the daemon and the callers use for "no error".
inline constexpr int kNoSyncError = 29;

class LocalRepo
{
public:
    enum SyncState {
        SyncStateDisabled = 0,
        SyncStateWaiting = 1,
        SyncStateInit = 2,
        SyncStateSyncing = 3,
        SyncStateDone = 4,
        SyncStateError = 5,
        SyncStateUnknown = 6,
    };

    QString id;
    QString name;
    QString description;
    // The local folder the library is synced to.
    QString worktree;
    bool encrypted = false;
    bool autoSync = false;
    // The folder is missing or unusable.
    bool worktreeInvalid = false;
    // The library's format version.
    qint32 version = 0;
    QString relayId;
    // The account the library belongs to; only the extension's library
    // cache (repos-info-cache.h) fills it.
    Account account;
    // When the library's last sync started, seconds since 1970.
    qint64 lastSyncTime = 0;

    SyncState syncState = SyncStateDisabled;
    // The kind of the running transfer ("fs", "data", ...).
    QString rtState;
    QString syncStateStr;
    QString syncErrorStr;
    // Figures of the running transfer, while syncing.
    int transferPercentage = 0;
    int transferRate = 0;
    bool hasDataTransfer = false;

    LocalRepo() = default;
    // The record of the daemon's object; sync state at its defaults.
    explicit LocalRepo(LumivarRepo *repo);

    // Sets the state and its texts from the daemon's state word and sync
    // error id; an unknown word gives SyncStateUnknown and a warning. A
    // library without automatic sync that is not syncing shows as
    // disabled.
    void setSyncInfo(const QString &state, int error);

    QString getErrorString() const { return syncErrorStr; }
    bool isValid() const { return !id.isEmpty(); }
};

// True when two records show the same in a list of libraries: the library,
// its folder, its flags, its sync state and texts and its transfer figures
// (not whether the folder is usable, nor the account or the version).
bool sameLocalRepoState(const LocalRepo &a, const LocalRepo &b);

Q_DECLARE_METATYPE(LocalRepo)

#endif
