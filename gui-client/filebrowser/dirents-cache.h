/*
 * DirentsCache: the folder listings the file browser fetched lately, kept in
 * memory so that going back and forth between folders does not ask the
 * server again.
 *
 * A listing is fresh for 60 s after it was stored; a stale one is never
 * answered but keeps its place until it is replaced, expired or evicted.
 * At most 100 listings are kept: storing one more drops the least recently
 * used, and every lookup of a kept listing (fresh or stale) counts as a use.
 *
 *     DirentsCache cache;
 *     cache.saveCachedDirents(account, repoId, "/docs/", readonly, dirents);
 *     if (cache.getCachedDirents(account, repoId, "/docs", &readonly, &dirents))
 *         ...   // the same folder: keys ignore a trailing "/"
 *     cache.expireCachedDirents(repoId, "/docs");   // after a change there
 *
 * A listing is kept for the account that fetched it (its server address
 * and user name): two users of one server who both see a library get
 * different entries and permissions, so neither is ever shown the other's.
 * A change of a folder makes every account's listing of it stale, so
 * expiring drops them all.
 *
 * Folder paths are normalised into the key (a "/" in front, none at the
 * end but for the root), so a folder named with and without its trailing
 * slash is one entry and expiring one form drops what the other stored.
 * Lookups hand out copies. The data manager owns the one cache of the
 * client and hands it to whoever needs it. GUI thread only.
 */
#ifndef TV_CLIENT_DIRENTS_CACHE_H
#define TV_CLIENT_DIRENTS_CACHE_H

#include "account.h"
#include "lumv-dirent.h"

#include <QCache>
#include <QList>
#include <QString>

#include <functional>

class DirentsCache
{
public:
    // Milliseconds since the epoch; tests hand in their own.
    using Clock = std::function<qint64()>;

    static constexpr int kCapacity = 100;
    static constexpr qint64 kLifetimeMs = 60000;

    struct CacheEntry
    {
        // When it was stored, milliseconds since the epoch.
        qint64 timestamp = 0;
        // The folder itself is read-only for the user.
        bool current_readonly = false;
        // In the server's order.
        QList<LumvDirent> dirents;
    };

    DirentsCache();

    void setClock(Clock clock);

    // True with copies of `account`'s listing when a fresh one is kept
    // (stored less than 60 s ago); false and the out values untouched
    // otherwise.
    bool getCachedDirents(const Account &account, const QString &repoId, const QString &path,
                          bool *currentReadonly, QList<LumvDirent> *dirents);
    // Stores `account`'s listing stamped with now, replacing its earlier one
    // of the folder.
    void saveCachedDirents(const Account &account, const QString &repoId, const QString &path,
                           bool currentReadonly, const QList<LumvDirent> &dirents);
    // Drops every account's listing of the folder; nothing when none is kept.
    void expireCachedDirents(const QString &repoId, const QString &path);

    // The part of a key that names the folder: the library id, a newline
    // (never part of an id) and the normalised path.
    static QString folderKey(const QString &repoId, const QString &path);
    // The key of an account's listing of a folder: the server address and
    // the user name, each followed by a newline (part of neither), then
    // the folder's key.
    static QString cacheKey(const Account &account, const QString &repoId, const QString &path);

private:
    qint64 now() const;

    QCache<QString, CacheEntry> m_cache;
    Clock m_clock;
};

#endif
