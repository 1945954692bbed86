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
 *     connect(request, &LockFileRequest::success, ...);   // success(repo_id); lock() says which
 *     connect(request, &LumivarApiRequest::failed, ...);
 *     request->send();
 */
#ifndef TV_CLIENT_LOCK_FILE_REQUEST_H
#define TV_CLIENT_LOCK_FILE_REQUEST_H

#include "account.h"
#include "repo-change-request.h"

#include <QString>

class LockFileRequest : public RepoChangeRequest
{
    Q_OBJECT

public:
    // `lock`: true to lock, false to unlock. path() gives `path` as given
    // (without the "/" put in front).
    LockFileRequest(const Account &account, const QString &repoId, const QString &path, bool lock);

    bool lock() const { return m_lock; }

private:
    bool m_lock;
};

#endif
