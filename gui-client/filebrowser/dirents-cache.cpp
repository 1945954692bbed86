/*
 * Keeps recently fetched folder listings in a least-recently-used QCache, keyed by text built from
 * the server address, the user name, the library id and the normalised folder path. Each entry is
 * stamped with the time it was stored, and lookups answer only while it is younger than the
 * lifetime. The time comes from the clock set with setClock, or from the wall clock when none is
 * set. Expiring scans every key and matches the folder part, so it reaches the listings of all
 * accounts.
 */
#include "dirents-cache.h"

#include <QDateTime>
#include <QUrl>

DirentsCache::DirentsCache() : m_cache(kCapacity) { }

void DirentsCache::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 DirentsCache::now() const
{
    // With no clock set, wall time is used; a test clock can step past the 60 s edge without
    // waiting.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString DirentsCache::folderKey(const QString &repoId, const QString &path)
{
    QString folder = path;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    // For example, "docs//" becomes "/docs//" and then "/docs"; "/" stays as it is because its
    // size is 1.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return repoId + QLatin1Char('\n') + folder;
}

QString DirentsCache::cacheKey(const Account &account, const QString &repoId, const QString &path)
{
    return account.serverUrl.toString(QUrl::FullyEncoded) + QLatin1Char('\n') + account.username
           + QLatin1Char('\n') + folderKey(repoId, path);
}

bool DirentsCache::getCachedDirents(const Account &account, const QString &repoId,
                                    const QString &path, bool *currentReadonly,
                                    QList<LumvDirent> *dirents)
{
    // object() also makes the entry the most recently used, stale or not.
    const CacheEntry *entry = m_cache.object(cacheKey(account, repoId, path));
    // The boundary counts as stale: a listing stored at 1000 and asked for at 61000 gives 61000 >=
    // 1000 + 60000, so false.
    if (!entry || now() >= entry->timestamp + kLifetimeMs)
        return false;
    if (currentReadonly)
        *currentReadonly = entry->current_readonly;
    if (dirents)
        *dirents = entry->dirents;
    return true;
}

void DirentsCache::saveCachedDirents(const Account &account, const QString &repoId,
                                     const QString &path, bool currentReadonly,
                                     const QList<LumvDirent> &dirents)
{
    auto *entry = new CacheEntry{now(), currentReadonly, dirents};
    // Each entry costs 1, so kCapacity is the number of entries kept. QCache owns the entry and
    // deletes the one it replaces or evicts.
    m_cache.insert(cacheKey(account, repoId, path), entry, 1);
}

void DirentsCache::expireCachedDirents(const QString &repoId, const QString &path)
{
    // At most 100 keys: a look at each is cheap. The folder's key follows
    // the second newline (address and user name hold none).
    const QString folder = folderKey(repoId, path);
    const QList<QString> keys = m_cache.keys();
    for (const QString &key : keys)
        if (key.section(QLatin1Char('\n'), 2) == folder)
            m_cache.remove(key);
}
