/*
 * Answers the library rows' local questions: the base class gives fixed answers, and
 * AppletRepoRowSources forwards each question to the settings, error store or repository service
 * it was given, falling back to the base answer when that pointer is null.
 */
#include "repo-row-sources.h"

#include "repo-service.h"
#include "settings-manager.h"
#include "sync-error-store.h"

bool RepoRowSources::autoSync() const
{
    return true;
}

int RepoRowSources::repoSyncError(const QString &) const
{
    return -1;
}

QString RepoRowSources::libraryName(const QString &) const
{
    return QString();
}

void RepoRowSources::discardRepoSyncError(const QString &) { }

AppletRepoRowSources::AppletRepoRowSources(SettingsManager *settings, SyncErrorStore *errors,
                                           RepoService *repos)
    : m_settings(settings), m_errors(errors), m_repos(repos)
{ }

bool AppletRepoRowSources::autoSync() const
{
    return m_settings ? m_settings->autoSync() : RepoRowSources::autoSync();
}

int AppletRepoRowSources::repoSyncError(const QString &repoId) const
{
    return m_errors ? m_errors->getRepoSyncError(repoId) : RepoRowSources::repoSyncError(repoId);
}

QString AppletRepoRowSources::libraryName(const QString &repoId) const
{
    // A null service gives an empty name here directly, the same answer the base class gives.
    return m_repos ? m_repos->getRepo(repoId).name : QString();
}

void AppletRepoRowSources::discardRepoSyncError(const QString &repoId)
{
    if (m_errors)
        m_errors->removeRepoSyncError(repoId);
}
