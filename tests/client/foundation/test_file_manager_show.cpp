// "Show in file manager" over a private session bus: a stand-in file
// manager records ShowItems and ShowFolders with the place's URI and no
// folder opener runs; without a file manager on the bus, and without a
// bus, the folder is opened through `xdg-open` instead.
#include "file-manager-show.h"
#include "test-files.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Name of the test's own bus connection; cleanupTestCase closes it by this name.
const char kBusName[] = "standin";

// What a file manager offers on the bus, recording its calls.
class StandInFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per call: the method name, the URIs joined by spaces, and the startup ID in square
    // brackets.
    QStringList calls;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        calls << "ShowItems " + uris.join(' ') + " [" + startupId + "]";
    }
    void ShowFolders(const QStringList &uris, const QString &startupId)
    {
        calls << "ShowFolders " + uris.join(' ') + " [" + startupId + "]";
    }
};

} // namespace

// Checks showing a file or folder through a session bus of the test's own: with a file manager
// service on the bus the calls go to it, and without one the folder opener script runs.
class FileManagerShowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fileManagerSelectsTheFile();
    void folderOpensWithoutAFileManager();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_file;
    QString m_log;
};

void FileManagerShowTest::initTestCase()
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        QSKIP("dbus-daemon is not installed");
    QVERIFY(m_dir.isValid());
    // A session bus of the test's own, before Qt first looks for one.
    m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_bus.waitForReadyRead(10000));
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
    m_log = m_dir.filePath("opened.log");
    QFile opener(m_dir.filePath("bin/xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    // The script appends its arguments to the log, so the log holds the path of the folder that
    // was opened.
    opener.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(m_log).toUtf8());
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", (m_dir.filePath("bin") + ":/usr/bin:/bin").toUtf8());

    QVERIFY(QDir().mkpath(m_dir.filePath("Photos 2024")));
    // The space and the '#' in the names test URI encoding: they must arrive as %20 and %23.
    m_file = m_dir.filePath("Photos 2024/a b#1.jpg");
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void FileManagerShowTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(kBusName);
    // Stops the private bus daemon, which the test started with --nofork.
    m_bus.kill();
    m_bus.waitForFinished();
}

void FileManagerShowTest::fileManagerSelectsTheFile()
{
    StandInFileManager manager;
    // A separate connection to the same daemon, so the service is owned by a different connection
    // than the default session bus.
    QDBusConnection bus = QDBusConnection::connectToBus(
            QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), kBusName);
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &manager,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
    // Runs on every exit, a failed check included, so that the next test finds no file manager on
    // the bus.
    auto leave = qScopeGuard([&bus] {
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
    });

    QFile::remove(m_log);
    QVERIFY(showInFileManager(m_file));
    // Bus calls are delivered through the event loop, which QTRY_COMPARE keeps running until the
    // call is recorded.
    QTRY_COMPARE(manager.calls.size(), 1);
    QCOMPARE(manager.calls[0],
             "ShowItems " + QUrl::fromLocalFile(m_file).toString(QUrl::FullyEncoded) + " []");
    QVERIFY(manager.calls[0].contains("a%20b%231.jpg"));

    const QString folder = m_dir.filePath("Photos 2024");
    // A folder asks for ShowFolders instead of ShowItems.
    QVERIFY(showInFileManager(folder));
    QTRY_COMPARE(manager.calls.size(), 2);
    QCOMPARE(manager.calls[1],
             "ShowFolders " + QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) + " []");

    // The folder's opener never ran.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(m_log));
}

void FileManagerShowTest::folderOpensWithoutAFileManager()
{
    QFile::remove(m_log);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // Relies on the previous test having unregistered the service.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            "org.freedesktop.FileManager1"));
    QVERIFY(showInFileManager(m_file));
    // Without a file manager the file's folder is opened, not the file itself.
    QTRY_COMPARE(tvtest::readFile(m_log), (m_dir.filePath("Photos 2024") + "\n").toUtf8());
}

QTEST_GUILESS_MAIN(FileManagerShowTest)
#include "test_file_manager_show.moc"
