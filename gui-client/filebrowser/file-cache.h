/*
 * FileCache: the store of downloaded files that the file browser keeps,
 * "autoupdate-cache.db" in the data folder (owner-only).
 *
 *     FileCache::instance()->start();   // the controller, before the daemon
 *
 * A database that cannot be opened is the fatal error "failed to open file
 * cache database" (applicationContext()->exitWithError). So far the store
 * is only opened: its table comes with the file browser. GUI thread.
 */
#ifndef TV_CLIENT_FILE_CACHE_H
#define TV_CLIENT_FILE_CACHE_H

#include <sqlite3.h>

class FileCache
{
public:
    static FileCache *instance();
    ~FileCache();

    // Opens the database: 0, or -1 after the fatal error.
    int start();
    bool isOpen() const { return m_db != nullptr; }

private:
    FileCache() = default;

    sqlite3 *m_db = nullptr;
};

#endif
