/*
 * RepoRowSources: what the library rows show beside the tree's own data:
 * whether automatic sync is on for the client, the sync error stored for a
 * library (which the user may dismiss), and the names of other libraries
 * (the library a synced sub-folder was made from). All of them are local
 * reads, quick enough to ask while painting; none asks the daemon.
 *
 * The base class answers: sync on, no stored error, no name.
 * AppletRepoRowSources answers from the client's settings, its sync-error
 * store and the repository service, which its builder hands in. GUI thread.
 */
#ifndef TV_CLIENT_REPO_ROW_SOURCES_H
#define TV_CLIENT_REPO_ROW_SOURCES_H

#include <QString>

class RepoService;
class SettingsManager;
class SyncErrorStore;

class RepoRowSources
{
public:
    virtual ~RepoRowSources() = default;

    // Automatic sync of the whole client.
    virtual bool autoSync() const;
    // The sync error id stored for the library; -1 when none.
    virtual int repoSyncError(const QString &repoId) const;
    // The name of a library of the server list; empty when it is not listed.
    virtual QString libraryName(const QString &repoId) const;
    // Forgets the sync error stored for the library (the user dismissed it).
    virtual void discardRepoSyncError(const QString &repoId);
};

class AppletRepoRowSources : public RepoRowSources
{
public:
    // Each must outlive this object; a null one answers as the base class.
    AppletRepoRowSources(SettingsManager *settings, SyncErrorStore *errors, RepoService *repos);

    bool autoSync() const override;
    int repoSyncError(const QString &repoId) const override;
    QString libraryName(const QString &repoId) const override;
    void discardRepoSyncError(const QString &repoId) override;

private:
    SettingsManager *m_settings;
    SyncErrorStore *m_errors;
    RepoService *m_repos;
};

#endif
