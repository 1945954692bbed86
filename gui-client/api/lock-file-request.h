/*
 * LockFileRequest locks or unlocks one file of a library on the server:
 * PUT api2/repos/<id>/file/ with the form fields "p" (the path, "/" put in
 * front when missing) and "operation" ("lock" or "unlock").
 *
 * The lock is the one the sync side honours: while another user holds it,
 * the daemon of every other user keeps the file read-only and the server
 * refuses their changes. Locking one's own locked file again, and unlocking
 * an unlocked one, succeed; a file held by another user fails with 403.
 *
 *     auto *request = new LockFileRequest(account, repoId, "docs/a.txt", true);
 *     connect(request, &LockFileRequest::success, ...);   // request->lock() says which
 *     connect(request, &LumivarApiRequest::failed, ...);
 *     request->send();
 */
#ifndef TV_CLIENT_LOCK_FILE_REQUEST_H
#define TV_CLIENT_LOCK_FILE_REQUEST_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QString>

class LockFileRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `lock`: true to lock, false to unlock.
    LockFileRequest(const Account &account, const QString &repoId, const QString &path, bool lock);

    bool lock() const { return m_lock; }
    const QString &repoId() const { return m_repoId; }
    // As given (without the "/" put in front).
    const QString &path() const { return m_path; }

signals:
    // Emitted when the server took the lock or released it.
    void success(const QString &repo_id);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    bool m_lock;
    QString m_repoId;
    QString m_path;
};

#endif
