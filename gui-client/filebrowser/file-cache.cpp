#include "file-cache.h"

#include "accounts-db.h"
#include "application-context.h"
#include "paths.h"

#include <QObject>

FileCache *FileCache::instance()
{
    static FileCache cache;
    return &cache;
}

FileCache::~FileCache()
{
    if (m_db)
        sqlite3_close(m_db);
}

int FileCache::start()
{
    if (m_db)
        return 0;
    const QString dataDir = applicationContext()->dataDir();
    const QString path = pathJoin(dataDir, QStringLiteral("autoupdate-cache.db"));
    QString error = QStringLiteral("no data folder");
    if (!dataDir.isEmpty())
        m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qWarning("failed to open file cache database %s: %s", qUtf8Printable(path),
                 qUtf8Printable(error));
        applicationContext()->exitWithError(QObject::tr("failed to open file cache database"));
        return -1;
    }
    return 0;
}
