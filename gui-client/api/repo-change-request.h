/*
 * RepoChangeRequest: the common part of the web calls that change one
 * library and read nothing of the reply (make, rename and delete entries,
 * lock and unlock a file): any answer that is not an HTTP error is success,
 * reported with the library id, and the request keeps the library id and
 * path it was made for so that the receiving slot knows what changed.
 *
 *     connect(request, &RenameDirentRequest::success, this, [request](const QString &repoId) {
 *         dropCachedListing(repoId, getParentPath(request->path()));
 *     });
 */
#ifndef TV_CLIENT_REPO_CHANGE_REQUEST_H
#define TV_CLIENT_REPO_CHANGE_REQUEST_H

#include "lumivar-api-request.h"

#include <QString>

class RepoChangeRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    const QString &repoId() const { return m_repoId; }
    // The entry changed, as given (for a batch, the parent folder).
    const QString &path() const { return m_path; }

signals:
    // Emitted when the server made the change.
    void success(const QString &repo_id);

protected:
    RepoChangeRequest(const QUrl &url, Method method, const QString &token, const QString &repoId,
                      const QString &path);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_repoId;
    QString m_path;
};

#endif
