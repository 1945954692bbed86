/*
 * Builds LocalRepo from the daemon's library object and turns the daemon's sync-state word into a
 * SyncState with display texts. setSyncInfo looks the word up in a fixed table. Each row sets the
 * state, may replace the state text and may set or keep hasDataTransfer; the error row also fills
 * syncErrorStr. A final rule shows a library without auto sync that is not syncing as disabled.
 * sameLocalRepoState compares only the fields a list of libraries shows.
 */
#include "local-repo.h"

#include "sync-error-texts.h"

#include <lumivar-repo.h>

#include <QObject>

namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

} // namespace

LocalRepo::LocalRepo(LumivarRepo *repo)
    : id(text(lumivar_repo_get_id(repo))),
      name(text(lumivar_repo_get_name(repo))),
      description(text(lumivar_repo_get_desc(repo))),
      worktree(text(lumivar_repo_get_worktree(repo))),
      encrypted(lumivar_repo_get_encrypted(repo)),
      autoSync(lumivar_repo_get_auto_sync(repo)),
      worktreeInvalid(lumivar_repo_get_worktree_invalid(repo)),
      version(lumivar_repo_get_version(repo)),
      relayId(text(lumivar_repo_get_relay_id(repo))),
      // The daemon sends 32 bits; widening keeps the value, sign included.
      lastSyncTime(lumivar_repo_get_last_sync_time(repo))
{ }

void LocalRepo::setSyncInfo(const QString &state, int error)
{
    // One table row. A null text keeps the previous syncStateStr, and a dataTransfer of -1 keeps
    // the previous hasDataTransfer.
    struct Row
    {
        const char *word;
        SyncState state;
        const char *text; // null: the text stays
        int dataTransfer; // -1: stays
    };
    // clang-format off
    static const Row rows[] = {
        {"synchronized",            SyncStateDone,     QT_TRANSLATE_NOOP("QObject", "synchronized"),            -1},
        {"committing",              SyncStateSyncing,  QT_TRANSLATE_NOOP("QObject", "indexing files"),          0},
        {"initializing",            SyncStateInit,     QT_TRANSLATE_NOOP("QObject", "sync initializing"),       -1},
        {"downloading",             SyncStateSyncing,  QT_TRANSLATE_NOOP("QObject", "downloading"),             1},
        {"uploading",               SyncStateSyncing,  QT_TRANSLATE_NOOP("QObject", "uploading"),               1},
        {"merging",                 SyncStateSyncing,  QT_TRANSLATE_NOOP("QObject", "sync merging"),            0},
        {"waiting for sync",        SyncStateWaiting,  QT_TRANSLATE_NOOP("QObject", "waiting for sync"),        -1},
        {"relay not connected",     SyncStateWaiting,  QT_TRANSLATE_NOOP("QObject", "server not connected"),    -1},
        {"relay authenticating",    SyncStateWaiting,  QT_TRANSLATE_NOOP("QObject", "server authenticating"),   -1},
        {"auto sync is turned off", SyncStateDisabled, QT_TRANSLATE_NOOP("QObject", "auto sync is turned off"), -1},
        {"cancel pending",          SyncStateInit,     QT_TRANSLATE_NOOP("QObject", "sync initializing"),       -1},
        {"error",                   SyncStateError,    nullptr,                               -1},
    };
    // clang-format on

    const Row *match = nullptr;
    // An exact, case-sensitive match on the word; the first matching row wins. "cancel pending"
    // gives the same state and text as "initializing".
    for (const Row &row : rows) {
        if (state == QLatin1String(row.word)) {
            match = &row;
            break;
        }
    }

    // An unknown word leaves hasDataTransfer and syncErrorStr as they were.
    if (!match) {
        syncState = SyncStateUnknown;
        syncStateStr = QObject::tr("unknown");
        qWarning("unknown sync status: %s", qUtf8Printable(state));
    } else {
        syncState = match->state;
        // The text is the untranslated source marked with QT_TRANSLATE_NOOP, so the translation in
        // context "QObject" is looked up here.
        if (match->text)
            syncStateStr = QObject::tr(match->text);
        // For example, "downloading" sets hasDataTransfer true, "merging" sets it false, and
        // "synchronized" leaves it as it was.
        if (match->dataTransfer >= 0)
            hasDataTransfer = match->dataTransfer == 1;
        // Only the error state writes syncErrorStr; other states keep whatever text an earlier
        // error left. Error id 29 gives "unknown error".
        if (syncState == SyncStateError)
            syncErrorStr
                    = error == kNoSyncError ? QObject::tr("unknown error") : syncErrorText(error);
    }

    // This runs after the table, for unknown and error states as well. With autoSync false,
    // "error" becomes Disabled showing "auto sync is turned off" while syncErrorStr keeps its
    // text. "uploading" stays Syncing.
    if (!autoSync && syncState != SyncStateSyncing) {
        syncStateStr = QObject::tr("auto sync is turned off");
        syncState = SyncStateDisabled;
    }
}

bool sameLocalRepoState(const LocalRepo &a, const LocalRepo &b)
{
    // Leaves out worktreeInvalid, version, relayId, lastSyncTime and account, so changes to those
    // alone count as the same state.
    return a.id == b.id && a.name == b.name && a.description == b.description
           && a.worktree == b.worktree && a.encrypted == b.encrypted && a.autoSync == b.autoSync
           && a.syncState == b.syncState && a.rtState == b.rtState
           && a.syncStateStr == b.syncStateStr && a.syncErrorStr == b.syncErrorStr
           && a.transferRate == b.transferRate && a.transferPercentage == b.transferPercentage
           && a.hasDataTransfer == b.hasDataTransfer;
}
