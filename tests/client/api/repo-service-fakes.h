/*
 * Stand-ins for what the repository service reaches upwards besides the
 * daemon and the dialogs (account-fakes.h): the file browser with its store
 * of cached downloads, and the shell, whose folder deletion really deletes
 * (it runs on the wipe's worker thread, so its record is guarded).
 */
#ifndef TV_CLIENT_TEST_REPO_SERVICE_FAKES_H
#define TV_CLIENT_TEST_REPO_SERVICE_FAKES_H

#include "cloud-browser-access.h"
#include "shell-actions.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

class FakeCloudBrowser : public CloudBrowserAccess
{
public:
    explicit FakeCloudBrowser(QStringList *events) : m_events(events) { }

    std::vector<CachedFileEntry> getAllCachedFiles() override { return cached; }
    void removeCachedFile(const QString &repoId, const QString &path) override
    {
        m_events->append("cache: remove " + path);
        std::erase_if(cached, [&](const CachedFileEntry &e) {
            return e.repoId == repoId && e.path == path;
        });
    }
    void openLocalFile(const QString &localPath) override
    {
        m_events->append("open local " + localPath);
    }
    void openCloudFile(const Account &account, const ServerRepo &repo, const QString &path,
                       QWidget *) override
    {
        m_events->append("open cloud " + account.username + " " + repo.id + " " + path);
    }
    void openFileBrowser(const Account &account, const ServerRepo &repo,
                         const QString &folder) override
    {
        m_events->append("open browser " + account.username + " " + repo.id + " " + folder);
    }

    std::vector<CachedFileEntry> cached;

private:
    QStringList *m_events;
};

class FakeShell : public ShellActions
{
public:
    void openPendingUrl() override
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append("openPendingUrl");
    }
    int removeDirRecursively(const QString &path) override
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append("removeDir " + path);
        return QDir(path).removeRecursively() ? 0 : -1;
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
