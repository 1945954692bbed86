// Starting with the session, registering the URL scheme, and showing files
// in the file manager.
#include "desktop-helpers.h"
#include "desktop-integration.h"
#include "registry-element.h"
#include "test-files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <platform/desktop-entry.h>

namespace {

// Registry key under the current user that holds the auto-start value named "Tindervale".
const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

// Runs desktop-file-validate on a desktop entry; anything it prints is shown as a warning, and
// only a normal exit with code 0 counts as valid.
bool validates(const QString &path)
{
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    validate.waitForFinished();
    const QByteArray out = validate.readAllStandardOutput() + validate.readAllStandardError();
    if (!out.isEmpty())
        qWarning("%s", out.constData());
    return validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0;
}

} // namespace

// Checks starting with the session, registering the URL scheme and opening folders, with the XDG
// folders and PATH pointed into a temporary folder.
class DesktopIntegrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void autoStartOnOffOffAgain();
    void unreadableEntryIsNotEnabled();
    void registersTheUrlScheme();
    void showsTheFolderOfAFile();

private:
    // A stand-in for `program` on PATH that writes its arguments to a log,
    // after `delaySeconds`.
    void fakeProgram(const QString &program, int delaySeconds = 0);
    // File that the scripts from fakeProgram append their calls to; tests remove it before a call
    // so that its content shows only that call.
    QString m_log;
    QTemporaryDir m_dir;
};

void DesktopIntegrationTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before any code under test runs, so that the autostart, applications and log paths all
    // lie inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    // The scripts in bin shadow the real programs; /usr/bin and /bin stay on PATH for sh, sleep
    // and desktop-file-validate.
    qputenv("PATH", (m_dir.filePath("bin") + ":/usr/bin:/bin").toUtf8());
    QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
    m_log = m_dir.filePath("calls.log");
}

void DesktopIntegrationTest::fakeProgram(const QString &program, int delaySeconds)
{
    const QString path = m_dir.filePath("bin/" + program);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The two-argument arg fills %1 and %2 first, then %3 takes the delay: fakeProgram("xdg-mime",
    // 3) writes "sleep 3" and then appends "xdg-mime " plus its arguments to the log.
    file.write(QStringLiteral("#!/bin/sh\nsleep %3\necho \"%1 $*\" >> '%2'\n")
                       .arg(program, m_log)
                       .arg(delaySeconds)
                       .toUtf8());
    file.close();
    // Without the owner's execute bit the script could not be started from PATH.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void DesktopIntegrationTest::autoStartOnOffOffAgain()
{
    const QString entry = QString::fromStdString(platform::autostart_entry_path("tindervale"));
    QCOMPARE(entry, m_dir.filePath("config/autostart/tindervale.desktop"));
    // Nothing has been written yet, so auto start begins disabled.
    QCOMPARE(isAutoStartEnabled(), 0);

    QCOMPARE(setAutoStart(true), 0);
    QCOMPARE(isAutoStartEnabled(), 1);
    QVERIFY(validates(entry));
    std::string exec;
    QVERIFY(platform::desktop_entry_value(tvtest::readFile(entry).toStdString(), "Exec", &exec));
    // The Exec value is the program path in double quotes.
    QCOMPARE(QString::fromStdString(exec), "\"" + QCoreApplication::applicationFilePath() + "\"");
    QCOMPARE(RegistryElement::getValue(RegistryRoot::CurrentUser, kRunKey, "Tindervale"),
             QVariant(QCoreApplication::applicationFilePath()));

    QCOMPARE(setAutoStart(false), 0);
    QCOMPARE(isAutoStartEnabled(), 0);
    QVERIFY(!QFile::exists(entry));
    QVERIFY(RegistryElement::getValue(RegistryRoot::CurrentUser, kRunKey, "Tindervale").isNull());

    // A second disable has nothing left to remove: it returns -1 with this warning, and auto start
    // still reads as disabled.
    QTest::ignoreMessage(QtWarningMsg, "Failed to remove auto start value");
    QCOMPARE(setAutoStart(false), -1);
    QCOMPARE(isAutoStartEnabled(), 0);
}

void DesktopIntegrationTest::unreadableEntryIsNotEnabled()
{
    const QString entry = QString::fromStdString(platform::autostart_entry_path("tindervale"));
    // A folder where the entry file should be cannot be read as an entry, and this must not count
    // as enabled; it is removed afterwards so no folder stays at that path.
    QVERIFY(QDir().mkpath(entry));
    QCOMPARE(isAutoStartEnabled(), 0);
    QVERIFY(QDir(entry).removeRecursively());
}

void DesktopIntegrationTest::registersTheUrlScheme()
{
    fakeProgram("xdg-mime");
    QFile::remove(m_log);
    QCOMPARE(registerUrlSchemeHandler(), 0);

    const QString program = QCoreApplication::applicationFilePath();
    const QString key = QStringLiteral("Software\\Classes\\tindervale");
    // Each row gives a registry key, a value name and the value expected; an empty name selects
    // the key's default value.
    const struct
    {
        QString key;
        QString name;
        QString value;
    } rows[] = {
            {key, "", "URL:tindervale Protocol"},
            {key, "URL Protocol", ""},
            {key + "\\shell", "", ""},
            {key + "\\shell\\open", "", ""},
            {key + "\\shell\\open\\command", "", "\"" + program + "\" -f  \"%1\""},
    };
    for (const auto &row : rows)
        QCOMPARE(RegistryElement::getValue(RegistryRoot::CurrentUser, row.key, row.name),
                 QVariant(row.value));

    const QString entry = m_dir.filePath("data/applications/tindervale.desktop");
    QVERIFY(validates(entry));
    const std::string text = tvtest::readFile(entry).toStdString();
    std::string mime;
    QVERIFY(platform::desktop_entry_value(text, "MimeType", &mime));
    QCOMPARE(mime, std::string("x-scheme-handler/tindervale;"));
    // Retried, since the helper may write its log line after the call has returned.
    QTRY_COMPARE(tvtest::readFile(m_log), QByteArray("xdg-mime default tindervale.desktop "
                                                     "x-scheme-handler/tindervale\n"));

    // Unchanged: no helper runs again. Changed, with helpers that hang for
    // seconds: the call does not wait for them, and they still run.
    QFile::remove(m_log);
    QCOMPARE(registerUrlSchemeHandler(), 0);
    QTest::qWait(300);
    // Nothing may create the log during this wait, which shows that an unchanged registration
    // started no helper.
    QVERIFY(!QFile::exists(m_log));
    // Opening with WriteOnly truncates the earlier script, so from now on xdg-mime waits three
    // seconds before logging.
    fakeProgram("xdg-mime", 3);
    {
        QFile changed(entry);
        QVERIFY(changed.open(QIODevice::Append));
        // Appending a line makes the entry's content differ from what registration writes, so the
        // next call counts as a change.
        changed.write("X-Old=1\n");
    }
    QElapsedTimer call;
    call.start();
    QCOMPARE(registerUrlSchemeHandler(), 0);
    QVERIFY2(call.elapsed() < 1000, qPrintable(QString::number(call.elapsed())));
    QVERIFY(validates(entry));
    // The timeout is raised to ten seconds to give the three-second helper time to run and log.
    QTRY_COMPARE_WITH_TIMEOUT(tvtest::readFile(m_log),
                              QByteArray("xdg-mime default tindervale.desktop "
                                         "x-scheme-handler/tindervale\n"),
                              10000);
}

void DesktopIntegrationTest::showsTheFolderOfAFile()
{
    fakeProgram("xdg-open");
    const QString folder = m_dir.filePath("shown");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + "/a file.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const struct
    {
        QString path;
        QString opened;
    } cases[] = {{file.fileName(), folder}, {folder, folder}};
    for (const auto &c : cases) {
        QFile::remove(m_log);
        QVERIFY(showInExplorer(c.path));
        QTRY_COMPARE(tvtest::readFile(m_log), ("xdg-open " + c.opened + "\n").toUtf8());
    }
}

QTEST_GUILESS_MAIN(DesktopIntegrationTest)
#include "test_desktop_integration.moc"
