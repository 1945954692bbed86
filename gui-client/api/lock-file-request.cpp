/*
 * Builds the PUT form that locks or unlocks one file; the base class gets the library id and the
 * path without a prefix.
 */
#include "lock-file-request.h"

#include "api-paths.h"

LockFileRequest::LockFileRequest(const Account &account, const QString &repoId, const QString &path,
                                 bool lock)
    : RepoChangeRequest(apiUrlForId(account, "api2/repos/%1/file/", repoId), Put, account.token,
                        repoId, path),
      m_lock(lock)
{
    // Only the form field gains the leading '/'.
    setFormParam("p", path.startsWith('/') ? path : QLatin1Char('/') + path);
    setFormParam("operation", lock ? "lock" : "unlock");
}

#include "moc_lock-file-request.cpp"
