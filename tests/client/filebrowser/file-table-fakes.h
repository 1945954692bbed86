/*
 * Stand-ins for what the file table needs of its window and of the watcher
 * of cached files: a FileTableHost whose account, library, folder and paste
 * clipboard a test sets, recording what the table asks of it, and a
 * FileCacheStatusSource answering a set table of statuses.
 */
#ifndef TV_CLIENT_TEST_FILE_TABLE_FAKES_H
#define TV_CLIENT_TEST_FILE_TABLE_FAKES_H

#include "file-table-host.h"

#include <QList>
#include <QPair>

namespace tvtest {

struct FakeTableHost : FileTableHost
{
    Account account;
    ServerRepo repo;
    QString path = QStringLiteral("/");
    bool readonly = false;
    // Entries remembered for a paste, and whose they are.
    bool hasPaste = false;
    Account pasteFrom;
    QList<QPair<bool, QMap<QString, int>>> remembered;
    QStringList retried;
    int cacheFolderOpened = 0;

    const Account &tableAccount() const override { return account; }
    const ServerRepo &tableRepo() const override { return repo; }
    const QString &tablePath() const override { return path; }
    bool tableReadonly() const override { return readonly; }
    bool pasteAvailable() const override { return hasPaste; }
    Account pasteAccount() const override { return pasteFrom; }
    void rememberForPaste(bool isCopy, const QMap<QString, int> &entries) override
    {
        remembered.append({isCopy, entries});
    }
    void retryUploadCachedFile(const LumvDirent &dirent) override { retried.append(dirent.name); }
    void openLocalCacheFolder() override { ++cacheFolderOpened; }
};

struct FakeCacheStatus : FileCacheStatusSource
{
    QHash<QString, int> statuses;
    int calls = 0;

    QHash<QString, int> getFileCacheStatus(const QString &, const QString &, const QString &,
                                           const QList<LumvDirent> &, qint64) override
    {
        ++calls;
        return statuses;
    }
};

// An account of a professional-edition server of version 6.0.0.
inline Account proAccount(const QString &user = QStringLiteral("ann@example.test"),
                          const QString &url = QStringLiteral("https://files.example.test/"))
{
    Account account(QUrl(url), user, QStringLiteral("token-") + user);
    account.serverInfo.proEdition = true;
    account.serverInfo.majorVersion = 6;
    return account;
}

inline LumvDirent entry(LumvDirent::Type type, const QString &name, qint64 size = 0,
                        qint64 mtime = 1700000000)
{
    LumvDirent dirent;
    dirent.type = type;
    dirent.name = name;
    dirent.size = size;
    dirent.mtime = mtime;
    dirent.id = QStringLiteral("id-") + name;
    if (type == LumvDirent::FILE)
        dirent.modifier_name = QStringLiteral("Ann");
    return dirent;
}

} // namespace tvtest

#endif
