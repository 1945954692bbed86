/*
 * What the transfer tests share: a data folder that the tasks see through
 * the application context, the test server with one user, and waiting for
 * a task's end.
 */
#ifndef TV_CLIENT_TEST_TRANSFER_FIXTURE_H
#define TV_CLIENT_TEST_TRANSFER_FIXTURE_H

#include "account.h"
#include "application-context.h"
#include "file-network-task.h"
#include "test-server.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace tvtest {

class DataDirContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    QString dir;
};

// `size` bytes that differ from run to run (seeded by `seed`).
inline QByteArray someBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The files left in the temporary folder of downloads below `dataDir`.
inline QStringList tempFiles(const QString &dataDir)
{
    return QDir(dataDir + "/fcachetmp").entryList(QDir::Files | QDir::Hidden);
}

struct TransferServer
{
    TestServer server;
    Account account;
    QString repoId;

    // Starts the server with a user and a library of `files` (path -> bytes).
    bool start(const QMap<QString, QByteArray> &files)
    {
        if (!server.start())
            return false;
        const QString token = server.addUser("ann@example.test")["api_token"].toString();
        account = Account(server.url("/"), "ann@example.test", token);
        return addRepo(files);
    }

    bool addRepo(const QMap<QString, QByteArray> &files)
    {
        QJsonObject tree;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            tree.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        repoId = server.addRepo({{"owner", "ann@example.test"},
                                 {"tree", QJsonObject{{"files", tree}}}})["repo_id"]
                         .toString();
        return !repoId.isEmpty();
    }
};

// Waits for `spy` (on finished) to hold one signal; its argument.
inline bool waitFinished(QSignalSpy &spy, int timeoutMs = 20000)
{
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return false;
    return spy.first().first().toBool();
}

} // namespace tvtest

#endif
