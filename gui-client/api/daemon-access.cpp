/*
 * Gives every daemon call a failing default, as if the daemon could not be reached. The int calls
 * return -1 and leave their outputs untouched, and setServerProperty returns false.
 */
#include "daemon-access.h"

int DaemonAccess::listLocalRepos(std::vector<DaemonRepo> *)
{
    return -1;
}

int DaemonAccess::getLocalRepo(const QString &, DaemonRepo *)
{
    return -1;
}

int DaemonAccess::getCloneTasks(std::vector<DaemonCloneTask> *)
{
    return -1;
}

int DaemonAccess::getRepoProperty(const QString &, const QString &, QString *)
{
    return -1;
}

int DaemonAccess::removeRepo(const QString &)
{
    return -1;
}

// The two calls that report a reason fill it only when the caller passed a place for it.
int DaemonAccess::removeRepoTokensByAccount(const QUrl &, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("not connected to the daemon");
    return -1;
}

int DaemonAccess::updateReposServerHost(const QUrl &, const QUrl &, QString *error)
{
    if (error)
        *error = QStringLiteral("not connected to the daemon");
    return -1;
}

int DaemonAccess::setRepoToken(const QString &, const QString &)
{
    return -1;
}

bool DaemonAccess::setServerProperty(const QString &, const QString &, const QString &)
{
    return false;
}
