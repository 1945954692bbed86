// Version tests, the window frame, pipe names, processes and screens.
#include "desktop-helpers.h"
#include "process-helpers.h"
#include "system-helpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <platform/windows-version.h>

class SystemHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void frameIsDecidedOnce();
    void versionTests();
    void pipeNames();
    void processes();
    void networkPaths();
    void screens();
};

void SystemHelpersTest::frameIsDecidedOnce()
{
    // The reported version is overridden. The second check expects the same result after the
    // version changes.
    platform::set_windows_version({6, 1, true});
    QVERIFY(shouldUseFramelessWindow());
    platform::set_windows_version({10, 0, true});
    QVERIFY(shouldUseFramelessWindow());
}

void SystemHelpersTest::versionTests()
{
    platform::set_windows_version({6, 1, true});
    QVERIFY(!isWindows8OrLater());
    // Under version 6.1 setupHiDpiScaleFactors returns false.
    QVERIFY(!setupHiDpiScaleFactors());
    platform::set_windows_version({10, 0, true});
    QVERIFY(isWindows8OrLater());
    QVERIFY(isWindows10OrLater());
    QVERIFY(isWindowsVersionAtLeast(6, 3));
    QCOMPARE(firstMonitorDpi().x, 0.0);
}

void SystemHelpersTest::pipeNames()
{
    // Standard base64 with padding: 3 bytes give 4 characters with no "=", 2 bytes give one "=".
    // The 200-byte input checks that no line breaks appear.
    QCOMPARE(base64NoLineBreaks("abc"), QByteArray("YWJj"));
    QCOMPARE(base64NoLineBreaks("ab"), QByteArray("YWI="));
    QVERIFY(!base64NoLineBreaks(QByteArray(200, 'u').constData()).contains('\n'));
    const QByteArray user = QByteArray::fromStdString(platform::user_name());
    QVERIFY(!user.isEmpty());
    // The pipe name is a fixed prefix plus the base64 of the user name.
    QCOMPARE(pipeNameForCurrentUser(platform::kDaemonPipePrefix),
             QByteArray("\\\\.\\pipe\\lumivar_") + user.toBase64());
    QCOMPARE(pipeNameForCurrentUser(platform::kClientPipePrefix),
             QByteArray("\\\\.\\pipe\\lumivar_client_") + user.toBase64());
}

void SystemHelpersTest::processes()
{
    const QByteArray self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    // The test's own process is running, so at least one match. The next line shows that the match
    // ignores case and an added ".EXE".
    QVERIFY(countProcesses(self.constData()) >= 1);
    QVERIFY(countProcesses((self.toUpper() + ".EXE").constData()) >= 1);
    QCOMPARE(countProcesses("no-such-program.exe"), 0);
    // An absent program gives pid -1, and both kill helpers return -1.
    QCOMPARE(findProcessByName("no-such-program.exe"), pid_t(-1));
    QCOMPARE(killProcessByName("no-such-program.exe"), -1);
    QCOMPARE(killProcessesByName("no-such-program.exe"), -1);
}

void SystemHelpersTest::networkPaths()
{
    QTemporaryDir dir;
    QVERIFY(isNetworkPath("//server/share/folder"));
    // A local temporary directory is not a network path; a //server/share path is.
    QVERIFY(!isNetworkPath(dir.path()));
}

void SystemHelpersTest::screens()
{
    // Screen 0 must exist on the test's display, while index 99 gives an empty rectangle.
    QVERIFY(!getScreenGeometry(0).isEmpty());
    QVERIFY(getScreenGeometry(99).isEmpty());
    QCOMPARE(setDockIconHidden(true), 0);
}

QTEST_MAIN(SystemHelpersTest)
#include "test_system_helpers.moc"
