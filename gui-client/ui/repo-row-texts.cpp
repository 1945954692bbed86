/*
 * Derives what a library row shows from the state its last refresh stored. The detail line and the
 * tooltip branch on whether the daemon knows the library: a synced one speaks of its sync state,
 * an unsynced one of its download task. syncStatusIconName maps the same state to a picture name
 * and lets an initializing library keep the one it showed last.
 */
#include "repo-row-texts.h"

#include "repo-tree-items.h"
#include "sync-error-texts.h"
#include "text-helpers.h"

#include <QCoreApplication>

namespace {

// The download's text while a download that is neither finished nor
// canceled runs; empty otherwise.
QString cloneTaskText(const CloneTask &task)
{
    // An invalid or undisplayable task gives an empty text, so the detail line falls back to the
    // time and the tooltip says nothing.
    if (!task.isValid() || !task.isDisplayable())
        return QString();
    // A failed download shows its error in place of its state.
    return task.errorStr.isEmpty() ? task.stateStr : task.errorStr;
}

} // namespace

QString repoDetailText(const RepoItem &row, int syncError)
{
    const LocalRepo &local = row.localRepo();
    QString text;
    if (local.isValid()) {
        switch (local.syncState) {
        case LocalRepo::SyncStateSyncing:
            text = local.syncStateStr;
            // The percentage is appended only when the daemon reports a transfer and the last
            // refresh read its figures, e.g. state text S with 35 gives "S, 35%".
            if (local.hasDataTransfer && row.transfer().known)
                text += QStringLiteral(", %1%").arg(row.transfer().percentage);
            break;
        case LocalRepo::SyncStateError:
            text = local.syncErrorStr;
            break;
        case LocalRepo::SyncStateDone:
            // A stored error counts only once the sync is done; a library that is still syncing
            // shows its progress even with a stored error.
            if (syncError >= 0)
                text = syncErrorTextWithHint(syncError);
            break;
        default:
            break;
        }
    } else {
        text = cloneTaskText(row.cloneTask());
    }
    // Done without a stored error, and the states the switch leaves out, also end here with the
    // modification time.
    if (text.isEmpty())
        text = readableTime(row.repo().mtime, false);
    return text;
}

QString repoSuffixText(const RepoItem &row, const QString &parentName, bool sharedCategory)
{
    QString suffix;
    const ServerRepo &repo = row.repo();
    if (repo.isSubfolder())
        suffix = QCoreApplication::translate("RepoItemDelegate", ", %1%2")
                         .arg(parentName, repo.parentPath);
    if (sharedCategory)
        suffix += QStringLiteral(", %1").arg(repo.ownerName);
    return suffix;
}

QString repoToolTipText(const RepoItem &row, int syncError)
{
    const LocalRepo &local = row.localRepo();
    if (!local.isValid())
        return cloneTaskText(row.cloneTask());
    if (local.syncState == LocalRepo::SyncStateError)
        return local.syncErrorStr;
    if (local.syncState == LocalRepo::SyncStateDone && syncError >= 0)
        return syncErrorTextWithHint(syncError);
    return local.syncStateStr;
}

QString syncStatusIconName(const LocalRepo &local, bool autoSync, int syncError,
                           const QString &lastName)
{
    if (!local.isValid())
        return QStringLiteral("cloud-unsynced");
    // Paused automatic sync overrides every state of a synced library, but an unsynced one still
    // shows "cloud-unsynced".
    if (!autoSync)
        return QStringLiteral("pause");
    switch (local.syncState) {
    case LocalRepo::SyncStateDone:
        return syncError >= 0 ? QStringLiteral("exclamation") : QStringLiteral("cloud-synced");
    case LocalRepo::SyncStateDisabled:
        return QStringLiteral("pause");
    case LocalRepo::SyncStateWaiting:
        return QStringLiteral("waiting");
    case LocalRepo::SyncStateInit:
        return lastName.isEmpty() ? QStringLiteral("waiting") : lastName;
    case LocalRepo::SyncStateSyncing:
        return QStringLiteral("cloud-sync");
    case LocalRepo::SyncStateError:
        return QStringLiteral("exclamation");
    case LocalRepo::SyncStateUnknown:
        break;
    }
    return QStringLiteral("question");
}
