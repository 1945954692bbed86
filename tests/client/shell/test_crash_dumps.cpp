// The client's crash dumps: a program that sets them up and crashes leaves
// one dump file and says so on standard error, on any thread; a dump folder
// that cannot be made does not keep the handler from being installed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class CrashDumpsTest : public QObject
{
    Q_OBJECT

private slots:
    void crashLeavesOneDump_data();
    void crashLeavesOneDump();
};

void CrashDumpsTest::crashLeavesOneDump_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("folderUsable");
    QTest::addColumn<QByteArray>("stderrText");

    const QByteArray written = "[breakpad] initialized\n"
                               "[breakpad] crash detected\n"
                               "[breakpad] minidump generated\n";
    QTest::newRow("main thread") << "main" << true << written;
    QTest::newRow("second thread") << "thread" << true << written;
    QTest::newRow("set up twice") << "twice" << true << written;
    QTest::newRow("folder cannot be made")
            << "main" << false
            << QByteArray("[breakpad] failed to create crash directory\n"
                          "[breakpad] initialized\n"
                          "[breakpad] crash detected\n"
                          "Failed to generate minidump.\n");
}

void CrashDumpsTest::crashLeavesOneDump()
{
    QFETCH(QString, mode);
    QFETCH(bool, folderUsable);
    QFETCH(QByteArray, stderrText);

    QTemporaryDir root;
    QString dumps = root.filePath(QStringLiteral("conf/crash-applet"));
    if (!folderUsable) {
        // A file where a parent folder should be.
        QFile blocker(root.filePath(QStringLiteral("conf")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QProcess probe;
    probe.start(QStringLiteral(TV_CRASH_PROBE), {dumps, mode});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
    QCOMPARE(probe.readAllStandardError(), stderrText);

    const QStringList files = QDir(dumps).entryList(QDir::Files);
    QCOMPARE(files.size(), folderUsable ? 1 : 0);
    if (folderUsable) {
        QVERIFY(files.first().endsWith(QLatin1String(".dmp")));
        QFile dump(QDir(dumps).filePath(files.first()));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QVERIFY(dump.readAll().contains("signal: 11 (SIGSEGV)"));
    }
}

QTEST_GUILESS_MAIN(CrashDumpsTest)
#include "test_crash_dumps.moc"
