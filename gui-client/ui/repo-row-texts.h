/*
 * The texts and the status picture of a library row of the library tree,
 * as the row painter (RepoItemDelegate) shows them, from what the row
 * holds and the sync error stored for the library (-1: none).
 *
 *     repoDetailText(row, error)    // "downloading, 35%", an error, a
 *                                   // download's state, or "3 days ago"
 *     syncStatusIconName(row.localRepo(), autoSync, error, last)  // "cloud-synced"
 *
 * A stored error id of 0 or more counts only for a library that finished
 * its sync: it then reads as that error, with the hint to the sync errors
 * list. GUI thread (the texts are translated).
 */
#ifndef TV_CLIENT_REPO_ROW_TEXTS_H
#define TV_CLIENT_REPO_ROW_TEXTS_H

#include <QString>

class LocalRepo;
class RepoItem;

// The line under the name: the sync progress or error of a library synced
// here, the state of its download otherwise, else its modification time.
QString repoDetailText(const RepoItem &row, int syncError);

// What follows the detail line: ", PARENT/PATH" for a synced sub-folder
// library (`parentName`: the name of the library it was made from), then
// ", OWNER" for a row of a shared category (`sharedCategory`).
QString repoSuffixText(const RepoItem &row, const QString &parentName, bool sharedCategory);

// The row's tooltip; empty when there is nothing to say.
QString repoToolTipText(const RepoItem &row, int syncError);

// The name of the row's status picture (":/images/sync/NAME.png"):
// "cloud-unsynced", "pause", "exclamation", "waiting", "cloud-sync",
// "cloud-synced" or "question". `lastName` is what the library showed
// before: a library that is initializing again keeps it ("waiting" when
// there is none).
QString syncStatusIconName(const LocalRepo &local, bool autoSync, int syncError,
                           const QString &lastName);

#endif
