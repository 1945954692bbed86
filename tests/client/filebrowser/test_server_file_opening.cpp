// Opening a server file chosen outside the browser window (search hits,
// starred files, activities, links of the URL scheme) against the test
// server: downloaded once into the file cache and opened through the
// desktop opener, which the test records; programs shown in the file
// manager instead of run, with the process's environment untouched; a
// folder opening the browser window; opens that cannot go on saying so; a
// failed listing still opening the file; a library password given or
// refused; each helper freed at its end.
#include "file-browser-access.h"
#include "file-browser-manager.h"
#include "file-download-helper.h"
#include "local-file-opener.h"
#include "open-local-helper.h"
#include "repo-service.h"

#include "browser-fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

const QString kDownloadLink = QStringLiteral("^/api2/repos/[^/]+/file/$");

// What would have reached the desktop, with the environment variable that
// an earlier design changed around the call.
class RecordingOpener : public LocalFileOpener
{
public:
    bool openWithApplication(const QString &path) override
    {
        calls.append("open " + path + scaleFactors());
        return applicationFound;
    }
    bool showInFileManager(const QString &path) override
    {
        calls.append("show " + path + scaleFactors());
        return true;
    }
    static QString scaleFactors()
    {
        return qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS")
                       ? " QT_SCREEN_SCALE_FACTORS="
                                 + qEnvironmentVariable("QT_SCREEN_SCALE_FACTORS")
                       : QString();
    }

    QStringList calls;
    bool applicationFound = true;
};

QString cachePath(const QString &repoId, const QString &path)
{
    return DataManager::getLocalCacheFilePath(repoId, path);
}

} // namespace

class ServerFileOpeningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void downloadedOnceThenOpenedFromTheCache();
    void programsAreShownNotRun_data();
    void programsAreShownNotRun();
    void downloadedProgramIsShown();
    void folderOpensTheBrowserWindow();
    void openThatCannotGoOnSaysSo();
    void downloadedFileMissingAfterwardsSaysSo();
    void listingFailureStillOpens_data();
    void listingFailureStillOpens();
    void passwordAskedThenDownloadedAgain_data();
    void passwordAskedThenDownloadedAgain();
    void copyEditedWhileThePasswordIsAskedIsOpened();
    void urlSchemeLinkReachesTheSamePath();

private:
    // Opens `path` through the access and waits for the helper's end.
    bool openAndWait(const QString &path, const ServerRepo &repo = {});

    tvtest::BrowserFixture m_fx;
    RecordingOpener m_opener;
    std::unique_ptr<FileBrowserManager> m_windows;
    std::unique_ptr<FileBrowserAccess> m_access;
};

void ServerFileOpeningTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_fx.start({{"docs/a.txt", "YQ=="},
                        {"slow.txt", "cw=="},
                        {"tools/setup.sh", "IyEvYmluL3NoCmVjaG8gaGkK"},
                        {"tools/launch.desktop",
                         "W0Rlc2t0b3AgRW50cnldClR5cGU9QXBwbGljYXRpb24KRXhlYz14dGVybQo="}}));
    m_windows = std::make_unique<FileBrowserManager>();
    m_windows->setCollaborators(m_fx.collaborators());
    ServerFileCollaborators with;
    with.dataManager = m_fx.data.get();
    with.transfers = m_fx.transfers.get();
    with.opener = &m_opener;
    m_access = std::make_unique<FileBrowserAccess>(m_windows.get(), with, &m_fx.fileCache);
}

void ServerFileOpeningTest::cleanupTestCase()
{
    m_access.reset();
    m_windows.reset();
    m_fx.stop();
}

void ServerFileOpeningTest::init()
{
    m_opener.calls.clear();
    m_opener.applicationFound = true;
    m_fx.boxes.clear();
    m_fx.answerDialog = nullptr;
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

void ServerFileOpeningTest::cleanup()
{
    m_fx.server.clearFaults();
    m_fx.server.clearLog();
}

bool ServerFileOpeningTest::openAndWait(const QString &path, const ServerRepo &repo)
{
    ServerFileCollaborators with;
    with.dataManager = m_fx.data.get();
    with.transfers = m_fx.transfers.get();
    with.opener = &m_opener;
    with.openFolder
            = [this](const Account &account, const ServerRepo &library, const QString &folder) {
                  m_windows->openOrActivateDialog(account, library, folder);
              };
    QPointer<FileDownloadHelper> helper
            = new FileDownloadHelper(m_fx.ann, repo.id.isEmpty() ? m_fx.repo : repo, path, with);
    QSignalSpy done(helper.data(), &FileDownloadHelper::finished);
    helper->start();
    helper->start(); // once per helper
    if (!done.wait(20000) && done.isEmpty())
        return false;
    // Freed once done.
    return QTest::qWaitFor([&] { return helper.isNull(); }, 5000);
}

void ServerFileOpeningTest::downloadedOnceThenOpenedFromTheCache()
{
    const QString local = cachePath(m_fx.repoId, "/docs/a.txt");
    qputenv("QT_SCREEN_SCALE_FACTORS", "2");
    QVERIFY(openAndWait("/docs/a.txt"));
    QCOMPARE(m_opener.calls, QStringList{"open " + local + " QT_SCREEN_SCALE_FACTORS=2"});
    QCOMPARE(m_fx.requestCount(kDownloadLink), 1);
    QCOMPARE(m_fx.boxes, QStringList());
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a"));

    // Recorded in the store: the next open is from the cache, no download.
    QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                FileCache::CacheEntry entry;
                return m_fx.fileCache.getCacheEntry(m_fx.repoId, "/docs/a.txt", &entry);
            }(),
            true, 10000);
    m_opener.calls.clear();
    QVERIFY(openAndWait("/docs/a.txt"));
    QCOMPARE(m_opener.calls, QStringList{"open " + local + " QT_SCREEN_SCALE_FACTORS=2"});
    QCOMPARE(m_fx.requestCount(kDownloadLink), 1);
    QCOMPARE(qEnvironmentVariable("QT_SCREEN_SCALE_FACTORS"), QString("2"));
}

void ServerFileOpeningTest::programsAreShownNotRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executableBit");
    QTest::addColumn<QString>("expected"); // "open" or "show"

    // clang-format off
    QTest::newRow("text")                 << "notes.txt"   << QByteArray("hello\n")                 << false << "open";
    QTest::newRow("picture by name")      << "photo.png"   << QByteArray("\x89PNG\r\n\x1a\n", 8)     << false << "open";
    QTest::newRow("shell script")         << "setup.sh"    << QByteArray("#!/bin/sh\necho hi\n")     << false << "show";
    QTest::newRow("script without ending") << "setup"      << QByteArray("#!/bin/sh\necho hi\n")     << false << "show";
    QTest::newRow("python script")        << "tool.py"     << QByteArray("print('hi')\n")            << false << "show";
    QTest::newRow("desktop entry")        << "app.desktop" << QByteArray("[Desktop Entry]\nExec=x\n") << false << "show";
    QTest::newRow("desktop entry, caps")  << "APP.DESKTOP" << QByteArray("[Desktop Entry]\nExec=x\n") << false << "show";
    QTest::newRow("program")              << "prog"        << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << false << "show";
    QTest::newRow("windows program")      << "setup.exe"   << QByteArray("MZ\x90\x00", 4)            << false << "show";
    QTest::newRow("executable bit")       << "notes2.txt"  << QByteArray("hello\n")                 << true  << "show";
    // clang-format on
}

// The desktop would run these: they are shown in the file manager.
void ServerFileOpeningTest::programsAreShownNotRun()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, executableBit);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executableBit)
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));

    QCOMPARE(openFileExternally(path, &m_opener) == OpenOutcome::Opened, expected == "open");
    QCOMPARE(m_opener.calls, QStringList{expected + " " + path});
    QCOMPARE(isRunnableFile(path), expected == "show");
}

void ServerFileOpeningTest::downloadedProgramIsShown()
{
    QVERIFY(openAndWait("/tools/launch.desktop"));
    QVERIFY(openAndWait("/tools/setup.sh"));
    QCOMPARE(m_opener.calls, (QStringList{"show " + cachePath(m_fx.repoId, "/tools/launch.desktop"),
                                          "show " + cachePath(m_fx.repoId, "/tools/setup.sh")}));
    QCOMPARE(m_fx.boxes, QStringList());

    // Without an application the file manager shows it; the box only when
    // that fails too.
    m_opener.calls.clear();
    m_opener.applicationFound = false;
    QVERIFY(openAndWait("/docs/a.txt"));
    QCOMPARE(m_opener.calls, (QStringList{"open " + cachePath(m_fx.repoId, "/docs/a.txt"),
                                          "show " + cachePath(m_fx.repoId, "/docs/a.txt")}));
    QCOMPARE(m_fx.boxes, QStringList());
}

void ServerFileOpeningTest::folderOpensTheBrowserWindow()
{
    QVERIFY(openAndWait("/tools"));
    QCOMPARE(m_fx.requestCount(kDownloadLink), 0);
    QPointer<FileBrowserDialog> window = m_windows->getDialog(m_fx.ann, m_fx.repoId);
    QVERIFY(window);
    QCOMPARE(window->currentPath(), QString("/tools/"));
    m_access->openFileBrowser(m_fx.ann, m_fx.repo, "docs");
    QCOMPARE(m_windows->dialogs(), QList<FileBrowserDialog *>{window.data()});
    QCOMPARE(window->currentPath(), QString("/docs/"));
    window->close();
}

void ServerFileOpeningTest::openThatCannotGoOnSaysSo()
{
    // Not in its folder: nothing downloaded.
    QVERIFY(openAndWait("/docs/gone.txt"));
    QCOMPARE(m_fx.boxes, QStringList{"File \"gone.txt\" doesn't exist in \"/docs\""});
    QCOMPARE(m_fx.requestCount(kDownloadLink), 0);

    // Being downloaded elsewhere (a browser window started it): not opened
    // from here, and the user is told.
    m_fx.boxes.clear();
    m_fx.server.addFault({{"path", "/file/$"}, {"query", "slow"}, {"delay", 2}});
    FileDownloadTask *other = m_fx.data->createDownloadTask(m_fx.ann, m_fx.repoId, "/slow.txt");
    QSignalSpy otherDone(other, &FileNetworkTask::finished);
    QVERIFY(openAndWait("/slow.txt"));
    QCOMPARE(m_fx.boxes.size(), 1);
    QVERIFY2(m_fx.boxes[0].contains("\"slow.txt\" is being downloaded already"),
             qPrintable(m_fx.boxes[0]));
    QCOMPARE(m_opener.calls, QStringList());
    QVERIFY(otherDone.wait(10000));

    // A failed download.
    m_fx.boxes.clear();
    QFile::remove(cachePath(m_fx.repoId, "/docs/a.txt"));
    m_fx.server.addFault({{"path", "/file/$"}, {"status", 500}});
    QVERIFY(openAndWait("/docs/a.txt"));
    QCOMPARE(m_fx.boxes, QStringList{"Unable to download item \"/docs/a.txt\""});
    QCOMPARE(m_opener.calls, QStringList());
}

void ServerFileOpeningTest::downloadedFileMissingAfterwardsSaysSo()
{
    const QString local = cachePath(m_fx.repoId, "/tools/setup.sh");
    QFile::remove(local);
    // Something removes the copy as the download ends, before it opens.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        FileDownloadTask *task = m_fx.transfers->getDownloadTask(m_fx.repoId, "/tools/setup.sh");
        if (!task)
            return;
        poll.stop();
        connect(task, &FileNetworkTask::finished, this, [local] { QFile::remove(local); });
    });
    poll.start(0);
    m_fx.server.addFault({{"path", "/file/$"}, {"delay", 1}});
    QVERIFY(openAndWait("/tools/setup.sh"));
    QCOMPARE(m_fx.boxes,
             QStringList{"The downloaded file \"setup.sh\" is no longer in the file cache"});
    QCOMPARE(m_opener.calls, QStringList());
}

void ServerFileOpeningTest::listingFailureStillOpens_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<QByteArray>("opened");
    // No id to compare with: only an edited copy is opened without a
    // download.
    QTest::newRow("no copy") << "none" << 1 << QByteArray("a");
    QTest::newRow("copy as cached") << "as cached" << 1 << QByteArray("a");
    QTest::newRow("edited copy") << "edited" << 0 << QByteArray("a, edited");
}

void ServerFileOpeningTest::listingFailureStillOpens()
{
    QFETCH(QString, copy);
    QFETCH(int, downloads);
    QFETCH(QByteArray, opened);
    const QString local = cachePath(m_fx.repoId, "/docs/a.txt");
    QFile::remove(local);
    m_fx.fileCache.removeCachedFile(m_fx.repoId, "/docs/a.txt");
    QVERIFY(openAndWait("/docs/a.txt"));
    // The row is written as the copy lands, and written again with the
    // version once the folder was listed for it: that listing must be over
    // before the fault below is armed, or it takes the fault.
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                FileCache::CacheEntry entry;
                return m_fx.fileCache.getCacheEntry(m_fx.repoId, "/docs/a.txt", &entry)
                       && !entry.commit_id.isEmpty();
            }(),
            10000);
    if (copy == "none") {
        QVERIFY(QFile::remove(local));
    } else if (copy == "edited") {
        const QDateTime before = QFileInfo(local).lastModified();
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(opened);
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(before.addSecs(2), QFileDevice::FileModificationTime));
    }
    m_opener.calls.clear();
    m_fx.server.clearLog();
    m_fx.server.addFault({{"path", "^/api2/repos/[^/]+/dir/$"}, {"status", 500}});

    QVERIFY(openAndWait("/docs/a.txt"));
    QCOMPARE(m_fx.server.control("GET", "/_test/faults").toArray()[0].toObject()["hits"].toInt(),
             1);
    QCOMPARE(m_fx.requestCount(kDownloadLink), downloads);
    QCOMPARE(m_opener.calls, QStringList{"open " + local});
    QCOMPARE(m_fx.boxes, QStringList());
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), opened);
}

void ServerFileOpeningTest::passwordAskedThenDownloadedAgain_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("right password") << "pw-123456";
    // The server refuses it; the dialog says so and stays until the user
    // gives up: the open ends without a word more.
    QTest::newRow("refused password") << "not-the-one";
}

void ServerFileOpeningTest::passwordAskedThenDownloadedAgain()
{
    QFETCH(QString, password);
    const bool right = password == "pw-123456";
    const ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    QStringList asked;
    m_fx.answerDialog = [&asked, password, right](QDialog *dialog) {
        asked.append(dialog->metaObject()->className());
        if (right)
            return tvtest::giveRepoPassword(dialog, password);
        dialog->findChild<QLineEdit *>("mPassword")->setText(password);
        dialog->findChild<QPushButton *>("mOkBtn")->click();
        auto *error = dialog->findChild<QLabel *>("mErrorText");
        if (!QTest::qWaitFor([error] { return !error->text().isEmpty(); }, 15000))
            qWarning("the password dialog said nothing");
        asked.append(error->text());
        if (dialog->result() != QDialog::Accepted)
            dialog->reject();
        return dialog->result();
    };
    QVERIFY(openAndWait("/secret.txt", vault));
    const QStringList expected = right ? QStringList{"SetRepoPasswordDialog"}
                                       : QStringList{"SetRepoPasswordDialog", "Incorrect password"};
    QCOMPARE(asked, expected);
    QCOMPARE(m_fx.boxes, QStringList());
    if (right) {
        QCOMPARE(m_opener.calls, QStringList{"open " + cachePath(vault.id, "/secret.txt")});
        QCOMPARE(m_fx.requestCount(kDownloadLink), 2);
        return;
    }
    QCOMPARE(m_opener.calls, QStringList());
    QCOMPARE(m_fx.requestCount(kDownloadLink), 1);
    QVERIFY(!QFileInfo::exists(cachePath(vault.id, "/secret.txt")));
}

// The cached copy is older than the server's file, and the user saves it
// while the library's password is asked for: once the password is given,
// the edit is opened, not downloaded over.
void ServerFileOpeningTest::copyEditedWhileThePasswordIsAskedIsOpened()
{
    const ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    const QString local = cachePath(vault.id, "/secret.txt");
    QVERIFY(m_fx.cacheOlderVersion(vault.id, "/secret.txt", "older"));
    QStringList asked;
    m_fx.answerDialog = [&asked, local](QDialog *dialog) {
        asked.append(dialog->metaObject()->className());
        if (!tvtest::saveEdit(local, "mine"))
            qWarning("the copy could not be saved");
        return tvtest::giveRepoPassword(dialog, "pw-123456");
    };

    QVERIFY(openAndWait("/secret.txt", vault));
    QCOMPARE(asked, QStringList{"SetRepoPasswordDialog"});
    QCOMPARE(m_fx.boxes, QStringList());
    QCOMPARE(m_opener.calls, QStringList{"open " + local});
    QCOMPARE(tvtest::fileContent(local), QByteArray("mine"));
    QCOMPARE(m_fx.requestCount(kDownloadLink), 1);
}

// A link of the URL scheme goes through the repository service to the same
// download and opener.
void ServerFileOpeningTest::urlSchemeLinkReachesTheSamePath()
{
    RepoService service(m_fx.env.store.get(), &m_fx.env.daemon);
    FileBrowserAccess *access = m_access.get();
    connect(&service, &RepoService::openCloudFileRequested, this,
            [access](const Account &account, const ServerRepo &repo, const QString &path,
                     QObject *) { access->openCloudFile(account, repo, path, nullptr); });
    connect(&service, &RepoService::openFileBrowserRequested, this,
            [access](const Account &account, const ServerRepo &repo, const QString &folder) {
                access->openFileBrowser(account, repo, folder);
            });
    QSignalSpy listed(&service, &RepoService::refreshSuccess);
    service.refresh(true);
    QVERIFY(listed.wait(10000));
    OpenLocalHelper links(&service);

    const QString local = cachePath(m_fx.repoId, "/slow.txt");
    QFile::remove(local);
    const QUrl link("tindervale://openfile?repo_id=" + m_fx.repoId + "&path=slow.txt");
    QVERIFY(links.openLocalFile(link));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.calls, QStringList{"open " + local}, 15000);
    QCOMPARE(m_fx.boxes, QStringList());

    // A folder of the link opens the browser window there.
    QVERIFY(links.openLocalFile(
            QUrl("tindervale://openfile?repo_id=" + m_fx.repoId + "&path=tools/")));
    QTRY_VERIFY(m_windows->getDialog(m_fx.ann, m_fx.repoId));
    QPointer<FileBrowserDialog> window = m_windows->getDialog(m_fx.ann, m_fx.repoId);
    QCOMPARE(window->currentPath(), QString("/tools/"));
    window->close();
}

QTEST_MAIN(ServerFileOpeningTest)
#include "test_server_file_opening.moc"
