#include "dirents-cache.h"

#include <QDateTime>

DirentsCache::DirentsCache() : m_cache(kCapacity) { }

void DirentsCache::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 DirentsCache::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString DirentsCache::cacheKey(const QString &repoId, const QString &path)
{
    QString folder = path;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return repoId + QLatin1Char('\n') + folder;
}

bool DirentsCache::getCachedDirents(const QString &repoId, const QString &path,
                                    bool *currentReadonly, QList<LumvDirent> *dirents)
{
    // object() also makes the entry the most recently used, stale or not.
    const CacheEntry *entry = m_cache.object(cacheKey(repoId, path));
    if (!entry || now() >= entry->timestamp + kLifetimeMs)
        return false;
    if (currentReadonly)
        *currentReadonly = entry->current_readonly;
    if (dirents)
        *dirents = entry->dirents;
    return true;
}

void DirentsCache::saveCachedDirents(const QString &repoId, const QString &path,
                                     bool currentReadonly, const QList<LumvDirent> &dirents)
{
    auto *entry = new CacheEntry{now(), currentReadonly, dirents};
    m_cache.insert(cacheKey(repoId, path), entry, 1);
}

void DirentsCache::expireCachedDirents(const QString &repoId, const QString &path)
{
    m_cache.remove(cacheKey(repoId, path));
}
