/*
 * DataManagerNotify: the data manager's results for one file browser
 * window. The data manager reports every library's outcomes to every
 * listener; a window makes one notifier for its account and library and
 * connects to it instead:
 *
 *     auto *notify = new DataManagerNotify(dataManager, account, repoId, this);
 *     connect(notify, &DataManagerNotify::direntsListed, this, ...);
 *
 * Results pass only when both the account and the library are the
 * window's (two accounts may browse one library; the data manager says
 * whose result it reports), and listings carry the folder that was asked
 * for, so that the window shows a listing only where the user still is.
 * A copy or move is announced to the library it went into. Failures of
 * entry operations pass to the window that asked for them (its account
 * and library; for a copy or move the destination's, where the paste was
 * asked), so one failure shows one box. GUI thread.
 */
#ifndef TV_CLIENT_DATA_MANAGER_NOTIFY_H
#define TV_CLIENT_DATA_MANAGER_NOTIFY_H

#include "account.h"
#include "api-error.h"
#include "lumv-dirent.h"
#include "server-repo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class DataManager;

class DataManagerNotify : public QObject
{
    Q_OBJECT

public:
    DataManagerNotify(DataManager *dataManager, const Account &account, const QString &repoId,
                      QObject *parent = nullptr);

    const QString &repoId() const { return m_repoId; }

signals:
    // Emitted when a listing of this account's library arrived; `path` is
    // the folder as it was asked for.
    void direntsListed(const QString &path, bool current_readonly,
                       const QList<LumvDirent> &dirents);
    // Emitted when a listing of this account's library failed.
    void direntsListFailed(const QString &path, const ApiError &error);
    void createDirectorySuccess(const QString &path);
    void lockFileSuccess(const QString &path, bool lock);
    void renameDirentSuccess(const QString &path, const QString &new_name);
    void removeDirentSuccess(const QString &path);
    void removeDirentsSuccess(const QString &parent_path, const QStringList &filenames);
    void shareDirentSuccess(const QString &link, const QString &repo_id,
                            const QString &repo_in_path);
    void createSubrepoSuccess(const ServerRepo &repo);
    void copyDirentsSuccess();
    void moveDirentsSuccess();
    // Emitted when an operation asked for this account's library failed.
    void createDirectoryFailed(const ApiError &error);
    void lockFileFailed(const ApiError &error);
    void renameDirentFailed(const ApiError &error);
    void removeDirentFailed(const ApiError &error);
    void removeDirentsFailed(const ApiError &error);
    void shareDirentFailed(const ApiError &error);
    void copyDirentsFailed(const ApiError &error);
    void moveDirentsFailed(const ApiError &error);
    void createSubrepoFailed(const ApiError &error);

private:
    // The result being reported is for this account's library `repoId`.
    bool isMine(const QString &repoId) const;
    // Passes the data manager's `failure` on as this notifier's `mine`
    // when the failed operation was asked for this account's library.
    void passFailure(void (DataManager::*failure)(const ApiError &),
                     void (DataManagerNotify::*mine)(const ApiError &));

    DataManager *m_dataManager;
    Account m_account;
    QString m_repoId;
};

#endif
