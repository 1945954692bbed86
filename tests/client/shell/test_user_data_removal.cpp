// The uninstall clean-up in a temporary environment (its own
// configuration and data folders, the test's private home): "Yes" removes
// the configuration folder, then the data folder; "No" keeps both; folders
// that are not the client's, the home folder, a mount root or a link to
// them are refused; the settings go before the question, unless the
// preconfiguration keeps them; nothing happens before the running client
// and the daemons of the configuration folder have ended. The removal
// itself never follows a link out of the folder and refuses a root.
#include "daemon-manager.h"
#include "modal-runner.h"
#include "registry-element.h"
#include "remove-dir.h"
#include "settings-manager.h"
#include "test-files.h"
#include "uninstall-helper-dialog.h"
#include "user-data-removal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

// The removal's log lines ("removing folder ...", "not removing ..."), from
// whichever thread wrote them.
std::mutex g_linesMutex;
// Guarded by g_linesMutex, since the removal can log from threads other than the test's.
QStringList g_lines;

// The handler that was installed before ours; each message is passed on to it, and
// cleanupTestCase() puts it back.
QtMessageHandler g_testHandler = nullptr;

// Only lines beginning with the two removal prefixes are kept, trimmed; every message, kept or
// not, still reaches the earlier handler.
void recordRemovalLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith("removing folder") || message.startsWith("not removing")) {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_lines.append(message.trimmed());
    }
    g_testHandler(type, context, message);
}

// Takes the lines and empties the list under one lock, so a line logged in between is neither lost
// nor read twice.
QStringList takeLines()
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return std::exchange(g_lines, {});
}

// Value name for the registry key that init() fills and cleanup() deletes.
const QString kBrandKey = QStringLiteral("SOFTWARE\\Tindervale");

} // namespace

class UserDataRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void removal_data();
    void removal();
    void protectedFolders_data();
    void protectedFolders();
    void preconfigurationKeepsEverything();
    void waitsForTheRunningClient();
    void clientThatDoesNotEndKeepsEverything();
    void daemonLeftWithoutClientIsEnded();
    void removalKeepsWhatLinksPointAt();
    void rootsAreRefused();

private:
    // The question's answer, and what the test saw when it was asked.
    bool m_answerYes = false;
    // Times the modal runner was called, which is how many questions the clean-up asked.
    int m_questions = 0;
    // The settings keys as they were when the question was asked; empty means they were removed
    // first.
    QStringList m_settingsKeysAtQuestion;
    // Optional hook run inside the modal runner before it answers, so a test can sample counters
    // or daemons at the moment of the question.
    std::function<void()> m_atQuestion;

    // A new temporary root for each test; resetting it in cleanup() deletes the whole tree.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_config;
    QString m_data;
};

void UserDataRemovalTest::initTestCase()
{
    // Counts the question, snapshots the settings, runs the hook, clicks "mYesBtn" or "mNoBtn" by
    // object name and returns the dialog's result.
    setModalRunner([this](QDialog *dialog) {
        ++m_questions;
        m_settingsKeysAtQuestion = QSettings().allKeys();
        if (m_atQuestion)
            m_atQuestion();
        // The spy exists before the click, so a finished signal sent during click() is caught;
        // only if none came does the runner wait, for up to 10 s.
        QSignalSpy ended(dialog, &QDialog::finished);
        dialog->findChild<QPushButton *>(m_answerYes ? "mYesBtn" : "mNoBtn")->click();
        if (ended.isEmpty())
            ended.wait(10000);
        return dialog->result();
    });
    // Our handler goes in for the whole run; the earlier one is kept in g_testHandler so that
    // messages still reach it.
    g_testHandler = qInstallMessageHandler(recordRemovalLines);
}

void UserDataRemovalTest::cleanupTestCase()
{
    // Reinstalls the handler that was active before initTestCase().
    qInstallMessageHandler(g_testHandler);
    setModalRunner(nullptr);
}

void UserDataRemovalTest::init()
{
    // Configuration folder "tovik" and data folder "Tindervale/tindervale-data", both under a
    // fresh temporary root.
    m_root = std::make_unique<QTemporaryDir>();
    m_config = m_root->filePath("tovik");
    m_data = m_root->filePath("Tindervale/tindervale-data");
    // TOVIK_CONF_DIR is set to this test's configuration folder; the "home config" row sets it to
    // home instead.
    qputenv("TOVIK_CONF_DIR", QFile::encodeName(m_config));
    // One setting and one registry value are written so each test can see whether the clean-up
    // removed them or kept them.
    QSettings().clear();
    QSettings().setValue("Behavior/hideMainWindowWhenStarted", true);
    RegistryElement(RegistryRoot::CurrentUser, kBrandKey, "ShellExtDisabled", "1").add();
    m_answerYes = false;
    m_questions = 0;
    m_settingsKeysAtQuestion.clear();
    m_atQuestion = nullptr;
    // Drops log lines left over from an earlier test.
    takeLines();
}

void UserDataRemovalTest::cleanup()
{
    // Some tests change the current folder into m_root; moving back before m_root is deleted keeps
    // later relative paths out of a removed folder.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // The "home config" and "home data" rows write these into the real home folder
    // (tindervale.ini, logs/applet.log, repo.db), and the removal refuses them, so the test
    // deletes them itself.
    QFile::remove(QDir::home().filePath("repo.db"));
    QFile::remove(QDir::home().filePath("tindervale.ini"));
    QDir(QDir::home().filePath("logs")).removeRecursively();
    // Removes the whole brand key, including the preconfiguration value one test adds.
    RegistryElement::removeRegKey(RegistryRoot::CurrentUser, "SOFTWARE", "Tindervale");
    m_root.reset();
}

void UserDataRemovalTest::removal_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("configGone");
    QTest::addColumn<bool>("dataGone");
    // The removal's log lines, CONFIG, DATA and HOME standing for the
    // folders.
    QTest::addColumn<QStringList>("lines");

    // CONFIG, DATA, HOME and LINK are swapped for the real paths in removal() before the
    // comparison.
    const QString removingConfig = "removing folder CONFIG";
    const QString removingData = "removing folder DATA";
    // clang-format off
    QTest::newRow("yes: configuration, then data") << "client" << true << true << true
        << QStringList{removingConfig, removingData};
    QTest::newRow("no keeps both") << "client" << false << false << false << QStringList();
    // repo.db is written as other.db, so the data folder is kept while the configuration folder is
    // still removed.
    QTest::newRow("data folder without repo.db") << "no repo.db" << true << true << false
        << QStringList{removingConfig};
    // No tindervale.ini is written, so no data folder is named; the log file alone is enough for
    // the configuration folder to be removed.
    QTest::newRow("only the log marks it") << "log only" << true << true << false
        << QStringList{removingConfig};
    // The data folder is m_config + "/data", so it goes with the configuration folder, and both
    // lines are still logged.
    QTest::newRow("data folder inside the configuration folder") << "nested" << true << true << true
        << QStringList{removingConfig, removingData};
    // tindervale.ini holds a relative name that resolves to the data folder from the current
    // folder, yet that folder is kept.
    QTest::newRow("relative data folder") << "relative" << true << true << false
        << QStringList{removingConfig};
    // This folder has notes.txt but no log and no tindervale.ini, so it is refused as a
    // configuration folder.
    QTest::newRow("not the client's folder") << "foreign" << true << false << false
        << QStringList{"not removing CONFIG: it is not the client's configuration folder"};
    QTest::newRow("home as configuration folder") << "home config" << true << false << false
        << QStringList{"not removing HOME: it is not the client's configuration folder"};
    QTest::newRow("home as data folder") << "home data" << true << true << false
        << QStringList{removingConfig, "not removing the data folder HOME: the folder is protected"};
    QTest::newRow("data folder, a link to home") << "linked home" << true << true << false
        << QStringList{removingConfig,
                       "not removing the data folder LINK: the folder is protected"};
    // clang-format on
}

void UserDataRemovalTest::removal()
{
    QFETCH(QString, layout);
    QFETCH(bool, yes);
    QFETCH(bool, configGone);
    QFETCH(bool, dataGone);
    QFETCH(QStringList, lines);

    const QString home = QDir::homePath();
    const QString link = m_root->filePath("link");
    if (layout == "nested")
        m_data = m_config + "/data";
    // The folder tindervale.ini names; it differs from m_data only in the "home data" and "linked
    // home" rows.
    QString named = m_data;
    if (layout == "home config") {
        m_config = home;
        qputenv("TOVIK_CONF_DIR", QFile::encodeName(home));
    } else if (layout == "home data") {
        named = home;
    } else if (layout == "linked home") {
        QVERIFY(QFile::link(home, link));
        named = link;
    }
    QDir().mkpath(m_config);
    if (layout == "relative") {
        // Named relative to the current folder, where the data folder is.
        QVERIFY(QDir::setCurrent(m_root->path()));
        QVERIFY(tvtest::writeFile(m_config + "/tindervale.ini", "Tindervale/tindervale-data"));
    } else if (layout != "foreign" && layout != "log only") {
        QVERIFY(tvtest::writeFile(m_config + "/tindervale.ini", named.toUtf8()));
    }
    // The "foreign" row gets notes.txt instead of logs/applet.log, which leaves its folder with no
    // sign of the client.
    QVERIFY(tvtest::writeFile(m_config
                              + (layout == "foreign" ? "/notes.txt" : "/logs/applet.log")));
    // repo.db goes into the named folder, so in the "linked home" row it is written through the
    // link into home.
    QVERIFY(tvtest::writeFile(named + (layout == "no repo.db" ? "/other.db" : "/repo.db")));
    // Always written under m_data, so in rows where the data folder is kept, the folder really
    // exists afterwards.
    QVERIFY(tvtest::writeFile(m_data + "/storage/blocks/b1"));

    m_answerYes = yes;
    // The callback reports whether the client is still running; false lets the clean-up go ahead
    // at once.
    removeSettingsAndFolders([] { return false; });

    QCOMPARE(m_questions, 1);
    // The settings were gone before the question, whatever the answer.
    QCOMPARE(m_settingsKeysAtQuestion, QStringList());
    QVERIFY(!RegistryElement(RegistryRoot::CurrentUser, kBrandKey, "ShellExtDisabled", "")
                     .exists());

    QCOMPARE(!QFileInfo::exists(m_config), configGone);
    QCOMPARE(!QFileInfo::exists(m_data), dataGone);
    // Home must survive in every row, above all the rows that name it.
    QVERIFY(QFileInfo(home).isDir());
    QStringList expected;
    for (QString line : lines)
        expected.append(line.replace("CONFIG", m_config)
                                .replace("DATA", m_data)
                                .replace("HOME", home)
                                .replace("LINK", link));
    // An exact, ordered comparison: the configuration line must come before the data line.
    QCOMPARE(takeLines(), expected);
}

void UserDataRemovalTest::protectedFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isProtected");
    const QString home = QDir::homePath();
    QTest::newRow("root") << "/" << true;
    QTest::newRow("home") << home << true;
    // home + "/./" names the same folder as home, and is expected to be refused like home itself.
    QTest::newRow("home, written otherwise") << home + "/./" << true;
    QTest::newRow("a folder holding home") << QFileInfo(home).path() << true;
    QTest::newRow("a mount root") << "/proc" << true;
    // ROOT is replaced with m_root's path before the check; the link is made in
    // protectedFolders().
    QTest::newRow("a link to home") << "ROOT/to-home" << true;
    // m_root holds m_config, so removing it would take the configuration folder with it.
    QTest::newRow("a folder holding the configuration folder") << "ROOT" << true;
    QTest::newRow("a folder in home") << home + "/tovik" << false;
    QTest::newRow("a temporary folder") << QDir::tempPath() + "/tovik-x" << false;
    QTest::newRow("a library folder") << "ROOT/Tindervale/Docs" << false;
}

void UserDataRemovalTest::protectedFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, isProtected);
    QDir().mkpath(m_config);
    QDir().mkpath(m_root->filePath("Tindervale/Docs"));
    QVERIFY(QFile::link(QDir::homePath(), m_root->filePath("to-home")));
    // QString::replace changes path in place, and the result is what isProtectedFolder() receives.
    QCOMPARE(isProtectedFolder(path.replace("ROOT", m_root->path())), isProtected);
}

void UserDataRemovalTest::preconfigurationKeepsEverything()
{
    QVERIFY(tvtest::writeFile(m_config + "/tindervale.ini", m_data.toUtf8()));
    QVERIFY(tvtest::writeFile(m_data + "/repo.db"));
    // With this value set, the clean-up asks no question and keeps the settings, the registry
    // value and both folders.
    RegistryElement(RegistryRoot::CurrentUser, kBrandKey, "PreconfigureKeepConfigWhenUninstall",
                    "1")
            .add();
    m_answerYes = true;
    removeSettingsAndFolders([] { return false; });

    QCOMPARE(m_questions, 0);
    QVERIFY(QSettings().value("Behavior/hideMainWindowWhenStarted").toBool());
    QVERIFY(RegistryElement(RegistryRoot::CurrentUser, kBrandKey, "ShellExtDisabled", "").exists());
    QVERIFY(QFileInfo::exists(m_config + "/tindervale.ini"));
    QVERIFY(QFileInfo::exists(m_data + "/repo.db"));
}

void UserDataRemovalTest::waitsForTheRunningClient()
{
    QVERIFY(tvtest::writeFile(m_config + "/logs/applet.log"));
    int checks = 0;
    int checksAtQuestion = -1;
    m_atQuestion = [&] {
        checksAtQuestion = checks;
    };
    m_answerYes = true;
    // The client answers three more times after it was told to exit.
    removeSettingsAndFolders([&checks] { return ++checks <= 3; }, 10000);

    QCOMPARE(checks, 4);
    QCOMPARE(checksAtQuestion, 4);
    QVERIFY(!QFileInfo::exists(m_config));
}

void UserDataRemovalTest::clientThatDoesNotEndKeepsEverything()
{
    QVERIFY(tvtest::writeFile(m_config + "/logs/applet.log"));
    m_answerYes = true;
    // The client never ends and the limit is 300 ms, so the clean-up gives up before asking and
    // changes nothing.
    removeSettingsAndFolders([] { return true; }, 300);

    QCOMPARE(m_questions, 0);
    QVERIFY(QSettings().value("Behavior/hideMainWindowWhenStarted").toBool());
    QVERIFY(QFileInfo::exists(m_config + "/logs/applet.log"));
}

void UserDataRemovalTest::daemonLeftWithoutClientIsEnded()
{
    QVERIFY(tvtest::writeFile(m_config + "/logs/applet.log"));
    QProcess daemon;
    // A fake daemon with this test's configuration and data folders; it must be ended before the
    // question.
    daemon.start(TV_FAKE_DAEMON, {"-c", m_config, "-d", m_data});
    QVERIFY(daemon.waitForStarted());
    // Another client's daemon is none of this clean-up's business.
    QProcess otherDaemon;
    // A daemon with another configuration folder, which must still be running after the clean-up.
    otherDaemon.start(TV_FAKE_DAEMON, {"-c", m_root->filePath("other")});
    QVERIFY(otherDaemon.waitForStarted());
    // Waits until the first daemon can be counted, so a count of zero later means it was ended,
    // not that it had not yet started.
    QTRY_COMPARE(DaemonManager::countDaemonsOf(m_config), 1);

    int daemonsAtQuestion = -1;
    m_atQuestion = [&] {
        daemonsAtQuestion = DaemonManager::countDaemonsOf(m_config);
    };
    removeSettingsAndFolders([] { return false; }, 10000);

    QCOMPARE(daemonsAtQuestion, 0);
    QVERIFY(daemon.waitForFinished(5000));
    QCOMPARE(otherDaemon.state(), QProcess::Running);
    otherDaemon.kill();
    otherDaemon.waitForFinished();
}

void UserDataRemovalTest::removalKeepsWhatLinksPointAt()
{
    // Outside the folder: a folder and a file that links inside point at.
    const QString outside = m_root->filePath("outside");
    QVERIFY(tvtest::writeFile(outside + "/kept.txt"));
    QVERIFY(tvtest::writeFile(m_root->filePath("kept-file.txt")));
    const QString folder = m_root->filePath("doomed");
    QVERIFY(tvtest::writeFile(folder + "/sub/file.txt"));
    QVERIFY(QFile::link(outside, folder + "/sub/to-folder"));
    QVERIFY(QFile::link(m_root->filePath("kept-file.txt"), folder + "/to-file"));

    // 0 means the folder was removed; the links inside are deleted without their targets being
    // followed.
    QCOMPARE(removeDirRecursively(folder), 0);
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(outside + "/kept.txt"));
    QVERIFY(QFileInfo::exists(m_root->filePath("kept-file.txt")));

    // A link in the folder's place is refused: both it and the folder it
    // names stay.
    const QString link = m_root->filePath("link-to-outside");
    QVERIFY(QFile::link(outside, link));
    // -1 means refused: a link in the folder's place is left where it is.
    QCOMPARE(removeDirRecursively(link), -1);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(outside + "/kept.txt"));
}

void UserDataRemovalTest::rootsAreRefused()
{
    // Paths of three characters or fewer stand for roots ("/", "C:\\") and
    // are refused. Tried relative to a temporary current folder, so that a
    // fault could only reach what the test made.
    QVERIFY(QDir::setCurrent(m_root->path()));
    for (const char *name : {"ab", "abc", "abcd"})
        QVERIFY(tvtest::writeFile(m_root->filePath(QString(name) + "/file.txt")));
    // "./ab/" and "x/../abc" are longer than three characters as written, yet they are expected to
    // be refused like "ab" and "abc", the forms they reduce to.
    for (const char *path : {"", ".", "ab", "./ab/", "abc", "x/../abc"}) {
        QCOMPARE(removeDirRecursively(QString(path)), -1);
        QVERIFY(QFileInfo::exists(m_root->filePath("ab/file.txt")));
        QVERIFY(QFileInfo::exists(m_root->filePath("abc/file.txt")));
    }
    // Four characters is enough: "abcd" is removed, and 0 is returned.
    QCOMPARE(removeDirRecursively("abcd"), 0);
    QVERIFY(!QFileInfo::exists(m_root->filePath("abcd")));
}

QTEST_MAIN(UserDataRemovalTest)
#include "test_user_data_removal.moc"
