/*
 * Stand-ins for what the repository service reaches besides the daemon and
 * the dialogs (account-fakes.h): the file browser with its store of cached
 * downloads, which also records what the service asked it to open, and
 * the shell's folder deletion, which really deletes (it runs on the wipe's
 * worker thread, so its record is guarded).
 */
#ifndef TV_CLIENT_TEST_REPO_SERVICE_FAKES_H
#define TV_CLIENT_TEST_REPO_SERVICE_FAKES_H

#include "cloud-browser-access.h"
#include "repo-service.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

class FakeCloudBrowser : public CloudBrowserAccess
{
public:
    explicit FakeCloudBrowser(QStringList *events) : m_events(events) { }

    // Records the service's openings as "open local|cloud|browser ...".
    void follow(RepoService *service)
    {
        service->setCloudBrowserAccess(this);
        QObject::connect(service, &RepoService::openLocalPathRequested, service,
                         [this](const QString &path) { m_events->append("open local " + path); });
        QObject::connect(
                service, &RepoService::openCloudFileRequested, service,
                [this](const Account &account, const ServerRepo &repo, const QString &path) {
                    m_events->append("open cloud " + account.username + " " + repo.id + " " + path);
                });
        QObject::connect(
                service, &RepoService::openFileBrowserRequested, service,
                [this](const Account &account, const ServerRepo &repo, const QString &folder) {
                    m_events->append("open browser " + account.username + " " + repo.id + " "
                                     + folder);
                });
    }

    std::vector<CachedFileEntry> getAllCachedFiles() override { return cached; }
    void removeCachedFile(const QString &repoId, const QString &path) override
    {
        m_events->append("cache: remove " + path);
        std::erase_if(cached, [&](const CachedFileEntry &e) {
            return e.repoId == repoId && e.path == path;
        });
    }

    std::vector<CachedFileEntry> cached;

private:
    QStringList *m_events;
};

// The folder deletion of a remote wipe (RepoService's FolderRemover).
class FakeShell
{
public:
    FolderRemover remover()
    {
        return [this](const QString &path) {
            QMutexLocker lock(&m_mutex);
            m_calls.append("removeDir " + path);
            return QDir(path).removeRecursively() ? 0 : -1;
        };
    }

    QStringList calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

private:
    QMutex m_mutex;
    QStringList m_calls;
};

#endif
