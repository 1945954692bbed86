/*
 * Keeps the library id and path the request was made for, and on any successful reply emits
 * success with that id without reading the body.
 */
#include "repo-change-request.h"

RepoChangeRequest::RepoChangeRequest(const QUrl &url, Method method, const QString &token,
                                     const QString &repoId, const QString &path)
    : LumivarApiRequest(url, method, token), m_repoId(repoId), m_path(path)
{ }

void RepoChangeRequest::requestSuccess(QNetworkReply &)
{
    emit success(m_repoId);
}

#include "moc_repo-change-request.cpp"
