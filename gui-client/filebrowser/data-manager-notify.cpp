/*
 * Filters the data manager's results down to one account and one library, for one browser window.
 * Listing signals carry their account and library, which are compared directly. Other successes
 * carry only a library id and are matched together with the data manager's resultAccount().
 * Failures carry neither, so passFailure reads resultRepoId() and resultAccount() while the data
 * manager is emitting. Every connection uses the notifier as its context, so all of them end when
 * the notifier is destroyed.
 */
#include "data-manager-notify.h"

#include "data-manager.h"

DataManagerNotify::DataManagerNotify(DataManager *dataManager, const Account &account,
                                     const QString &repoId, QObject *parent)
    : QObject(parent), m_dataManager(dataManager), m_account(account), m_repoId(repoId)
{
    // Listings are matched on the account inside the signal, because getDirents emits them without
    // setting the data manager's result account.
    connect(dataManager, &DataManager::direntsListed, this,
            [this](const Account &account, const QString &repoId, const QString &path,
                   bool readonly, const QList<LumvDirent> &dirents) {
                if (account == m_account && repoId == m_repoId)
                    emit direntsListed(path, readonly, dirents);
            });
    connect(dataManager, &DataManager::direntsListFailed, this,
            [this](const Account &account, const QString &repoId, const QString &path,
                   const ApiError &error) {
                if (account == m_account && repoId == m_repoId)
                    emit direntsListFailed(path, error);
            });
    // isMine reads the data manager's result account while it is emitting. That is valid only
    // because, on the GUI thread, these lambdas run inside the emit, while emitFor holds the
    // account.
    connect(dataManager, &DataManager::createDirectorySuccess, this,
            [this](const QString &path, const QString &repoId) {
                if (isMine(repoId))
                    emit createDirectorySuccess(path);
            });
    connect(dataManager, &DataManager::lockFileSuccess, this,
            [this](const QString &path, bool lock, const QString &repoId) {
                if (isMine(repoId))
                    emit lockFileSuccess(path, lock);
            });
    connect(dataManager, &DataManager::renameDirentSuccess, this,
            [this](const QString &path, const QString &newName, const QString &repoId) {
                if (isMine(repoId))
                    emit renameDirentSuccess(path, newName);
            });
    connect(dataManager, &DataManager::removeDirentSuccess, this,
            [this](const QString &path, const QString &repoId) {
                if (isMine(repoId))
                    emit removeDirentSuccess(path);
            });
    connect(dataManager, &DataManager::removeDirentsSuccess, this,
            [this](const QString &parentPath, const QStringList &names, const QString &repoId) {
                if (isMine(repoId))
                    emit removeDirentsSuccess(parentPath, names);
            });
    // The library id is passed on with the link, so a receiver can tell which library the shared
    // path belongs to.
    connect(dataManager, &DataManager::sigShareDirentSuccess, this,
            [this](const QString &link, const QString &repoId, const QString &path) {
                if (isMine(repoId))
                    emit shareDirentSuccess(link, repoId, path);
            });
    // The id matched here is the parent library's id, so the window browsing the parent receives
    // the new sub-library.
    connect(dataManager, &DataManager::createSubrepoSuccess, this,
            [this](const ServerRepo &repo, const QString &repoId) {
                if (isMine(repoId))
                    emit createSubrepoSuccess(repo);
            });
    // Copy and move successes name only the destination library, so only the window browsing the
    // destination, under the same account, sees them.
    connect(dataManager, &DataManager::copyDirentsSuccess, this, [this](const QString &dstRepoId) {
        if (isMine(dstRepoId))
            emit copyDirentsSuccess();
    });
    connect(dataManager, &DataManager::moveDirentsSuccess, this, [this](const QString &dstRepoId) {
        if (isMine(dstRepoId))
            emit moveDirentsSuccess();
    });
    // Each of the nine failure signals is wired the same way, through passFailure.
    passFailure(&DataManager::createDirectoryFailed, &DataManagerNotify::createDirectoryFailed);
    passFailure(&DataManager::lockFileFailed, &DataManagerNotify::lockFileFailed);
    passFailure(&DataManager::renameDirentFailed, &DataManagerNotify::renameDirentFailed);
    passFailure(&DataManager::removeDirentFailed, &DataManagerNotify::removeDirentFailed);
    passFailure(&DataManager::removeDirentsFailed, &DataManagerNotify::removeDirentsFailed);
    passFailure(&DataManager::shareDirentFailed, &DataManagerNotify::shareDirentFailed);
    passFailure(&DataManager::copyDirentsFailed, &DataManagerNotify::copyDirentsFailed);
    passFailure(&DataManager::moveDirentsFailed, &DataManagerNotify::moveDirentsFailed);
    passFailure(&DataManager::createSubrepoFailed, &DataManagerNotify::createSubrepoFailed);
}

// Both arguments are member-function pointers. (this->*mine)(error) emits the notifier signal that
// the pointer names, so one helper serves every failure.
void DataManagerNotify::passFailure(void (DataManager::*failure)(const ApiError &),
                                    void (DataManagerNotify::*mine)(const ApiError &))
{
    connect(m_dataManager, failure, this, [this, mine](const ApiError &error) {
        if (isMine(m_dataManager->resultRepoId()))
            emit(this->*mine)(error);
    });
}

// Both parts must match. For example, a window for account X and library "R" drops a result for
// "R" reported under account Y, as well as one for another library under X.
bool DataManagerNotify::isMine(const QString &repoId) const
{
    return repoId == m_repoId && m_dataManager->resultAccount() == m_account;
}
