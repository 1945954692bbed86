/*
 * What the file browser window's tests share: the test server with one
 * signed-in user and a library, the account store and the file-cache store
 * on a data folder of their own, a data manager, a queue of downloads, and
 * windows built over them whose opened files and boxes are recorded. The
 * windows watch no opened copy and show no thumbnails unless a test hands
 * in its own.
 */
#ifndef TV_CLIENT_TEST_BROWSER_FIXTURE_H
#define TV_CLIENT_TEST_BROWSER_FIXTURE_H

#include "data-manager.h"
#include "file-browser-dialog.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "modal-runner.h"
#include "transfer-manager.h"

#include "account-fakes.h"
#include "table-daemon-service.h"
#include "test-server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

namespace tvtest {

struct BrowserFixture
{
    TestServer server;
    StoreEnvironment env;
    Account ann;
    QString repoId;
    ServerRepo repo;
    FileCache fileCache;
    std::unique_ptr<DataManager> data;
    std::unique_ptr<TransferManager> transfers;
    QStringList opened;
    // Search hits opened, as "REPO:PATH".
    QStringList openedHits;
    QStringList boxes;
    // The daemon's tables behind the client's service, for the tests of a
    // synced library (they make it); without it the windows ask no daemon
    // and take every library as not synced here.
    std::unique_ptr<TableDaemonService> daemon;

    // Starts the server, the stores and the data manager; `files` is the
    // library's content (path -> Base64).
    bool start(const QJsonObject &files)
    {
        if (!server.start())
            return false;
        ann = Account(server.url("/"), "ann@example.test",
                      server.addUser("ann@example.test")["api_token"].toString());
        ann.serverInfo.proEdition = true;
        env.install();
        if (!env.openStore() || fileCache.start() != 0)
            return false;
        // Saving the account asks the server for the account's info, whose
        // answer refreshes every open window: it comes in here, before a
        // test opens one and counts its requests.
        QSignalSpy infoUpdated(env.store.get(), &AccountManager::accountInfoUpdated);
        env.store->saveAccount(ann);
        if (infoUpdated.isEmpty() && !infoUpdated.wait(15000))
            return false;
        transfers = std::make_unique<TransferManager>();
        resetData();
        repoId = addRepo(files, QJsonObject());
        repo.id = repoId;
        repo.name = "Reports";
        setModalRunner([this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                boxes.append(box->text());
                box->reject();
                return int(QDialog::Rejected);
            }
            return answerDialog ? answerDialog(dialog) : (dialog->reject(), 0);
        });
        return !repoId.isEmpty();
    }

    // A new data manager: no listing cached, no password remembered.
    void resetData()
    {
        data = std::make_unique<DataManager>(transfers.get(), &fileCache);
        data->start(env.store.get());
    }

    // Before each test: a fresh data manager, nothing opened or asked, no
    // library synced, dialogs cancelled.
    void beginTest()
    {
        resetData();
        opened.clear();
        openedHits.clear();
        boxes.clear();
        daemon.reset();
        answerDialog = nullptr;
    }

    // After each test: the server's faults and log cleared.
    void endTest()
    {
        server.clearFaults();
        server.clearLog();
    }

    void stop()
    {
        setModalRunner(nullptr);
        daemon.reset();
        transfers->cancelAllDownloadTasks();
        data.reset();
        fileCache.close();
        env.closeStore();
        env.uninstall();
    }

    QString addRepo(const QJsonObject &files, QJsonObject extra)
    {
        extra["owner"] = "ann@example.test";
        extra["tree"] = QJsonObject{{"files", files}};
        return server.addRepo(extra)["repo_id"].toString();
    }

    // An encrypted library "Vault" of `files` whose password is "pw-123456".
    ServerRepo addEncryptedRepo(const QJsonObject &files)
    {
        ServerRepo vault;
        vault.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        vault.name = "Vault";
        vault.encrypted = true;
        if (addRepo(files, {{"repo_id", vault.id}, {"password", "pw-123456"}, {"enc_version", 2}})
            != vault.id)
            vault.id.clear();
        return vault;
    }

    // A copy of an older version of `path` of `repoId` in the file cache,
    // recorded as that version and unedited: opening the file downloads the
    // server's.
    bool cacheOlderVersion(const QString &repoId, const QString &path, const QByteArray &data)
    {
        const QString local = DataManager::getLocalCacheFilePath(repoId, path);
        if (local.isEmpty() || !QDir().mkpath(QFileInfo(local).path()))
            return false;
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
        file.close();
        return fileCache.saveCachedFileId(repoId, path, ann.getSignature(),
                                          QString(40, QLatin1Char('1')), QString(), local);
    }

    FileBrowserCollaborators collaborators()
    {
        FileBrowserCollaborators with;
        with.dataManager = data.get();
        with.accounts = env.store.get();
        with.daemon = daemon ? daemon->service() : nullptr;
        with.transfers = transfers.get();
        with.openLocalFile = [this](const QString &path) {
            opened.append(path);
            return true;
        };
        with.cacheStatus = cacheStatus;
        with.thumbnails = thumbnails;
        with.fileCache = &fileCache;
        with.openSearchHit = [this](const QString &repoId, const QString &path) {
            openedHits.append(repoId + ":" + path);
        };
        return with;
    }

    // A window on `path` of `library` (the fixture's by default), shown.
    std::unique_ptr<FileBrowserDialog> open(const QString &path, const ServerRepo &library = {},
                                            const Account &account = {})
    {
        auto window = std::make_unique<FileBrowserDialog>(
                account.serverUrl.isEmpty() ? ann : account, library.id.isEmpty() ? repo : library,
                path, collaborators());
        window->resize(640, 420);
        window->show();
        return window;
    }

    // How many requests matched `pathPattern` (a regex on the path).
    int requestCount(const QString &pathPattern) { return server.requests(pathPattern).size(); }

    // What a dialog other than a message box does; none: it is cancelled.
    std::function<int(QDialog *)> answerDialog;
    // Handed to the windows opened next; null: none.
    FileCacheStatusSource *cacheStatus = nullptr;
    ThumbnailService *thumbnails = nullptr;
};

// Answers the library password dialog with `password` and waits for the
// server's verdict; the dialog's result.
inline int giveRepoPassword(QDialog *dialog, const QString &password)
{
    dialog->findChild<QLineEdit *>("mPassword")->setText(password);
    dialog->findChild<QPushButton *>("mOkBtn")->click();
    if (!QTest::qWaitFor([dialog] { return dialog->result() == QDialog::Accepted; }, 15000))
        dialog->reject();
    return dialog->result();
}

// The user's editor saves `data` into the file `local`, whose time moves on
// 2 s.
inline bool saveEdit(const QString &local, const QByteArray &data)
{
    const QDateTime before = QFileInfo(local).lastModified();
    QFile file(local);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
           && file.flush()
           && file.setFileTime(before.addSecs(2), QFileDevice::FileModificationTime);
}

inline QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool waitForPage(FileBrowserDialog *window, FileBrowserDialog::Page page,
                        int timeoutMs = 15000)
{
    return QTest::qWaitFor([&] { return window->currentPage() == page; }, timeoutMs);
}

} // namespace tvtest

#endif
