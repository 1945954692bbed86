#include "lock-file-request.h"

#include "api-paths.h"

LockFileRequest::LockFileRequest(const Account &account, const QString &repoId, const QString &path,
                                 bool lock)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/file/", repoId), Put, account.token),
      m_lock(lock),
      m_repoId(repoId),
      m_path(path)
{
    setFormParam("p", path.startsWith('/') ? path : QLatin1Char('/') + path);
    setFormParam("operation", lock ? "lock" : "unlock");
}

void LockFileRequest::requestSuccess(QNetworkReply &)
{
    emit success(m_repoId);
}
