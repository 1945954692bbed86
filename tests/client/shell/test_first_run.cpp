// First-run configuration: the three folders from "tindervale.ini", the
// environment, the preconfiguration or the first-run dialog, and the dialog
// itself. Dialogs are answered through the modal runner; fatal errors and
// ending the process are recorded instead of happening.
#include "application-context.h"
#include "brand.h"
#include "configurator.h"
#include "init-lumivar-dialog.h"
#include "modal-runner.h"
#include "test-files.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Installed by init() as the application context, so a fatal error only appends its message to
// `errors`. The process keeps running, and the test can then check the return value of
// prepareFolders.
class RecordingContext : public ApplicationContext
{
public:
    // The fatal path returns to its caller instead of ending the process. unwritableIniIsFatal
    // compares the whole list, and init() clears it before each test.
    void exitWithError(const QString &message) override { errors << message; }
    QStringList errors;
};

// Records each status passed to quitAtOnce instead of quitting. Tests that cancel or block set-up
// expect `quits` to hold exactly {1}.
class TestConfigurator : public Configurator
{
public:
    QList<int> quits;

protected:
    void quitAtOnce(int status) override { quits << status; }
};

// An unopenable file yields the marker "<unreadable>" rather than an empty array. A missing ini
// then fails a comparison against an expected path with a visible value.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Answers every dialog: the first-run dialog through `onInitDialog`, message
// boxes by recording their text and clicking the button `boxAnswer`.
class DialogAnswers
{
public:
    // The runner is installed for this object's lifetime, and the destructor resets it to nullptr.
    // Each test's DialogAnswers therefore covers only the dialogs shown while it is in scope.
    DialogAnswers()
    {
        setModalRunner([this](QDialog *dialog) {
            // A message box has its text recorded, then every button whose text equals `boxAnswer`
            // is clicked. If no button matches, nothing is clicked and the box keeps its current
            // result.
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                boxes << box->text();
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == boxAnswer)
                        button->click();
            } else if (auto *init = qobject_cast<InitLumivarDialog *>(dialog)) {
                // The dialog is counted whether or not a handler is set. Without `onInitDialog` it
                // is rejected, which is how firstRunDialogCancelledEndsProcess cancels set-up.
                ++initDialogs;
                if (onInitDialog)
                    onInitDialog(init);
                else
                    init->reject();
            }
            // The caller receives whatever result the click or reject left on the dialog.
            return dialog->result();
        });
    }
    ~DialogAnswers() { setModalRunner(nullptr); }

    std::function<void(InitLumivarDialog *)> onInitDialog;
    // The default "OK" acknowledges plain warnings. dialogCancelAsksFirst switches the answer to
    // "No" and later to "Yes".
    QString boxAnswer = QStringLiteral("OK");
    QStringList boxes;
    int initDialogs = 0;
};

// Types `folder` into the dialog and clicks "Next".
void chooseInDialog(InitLumivarDialog *dialog, const QString &folder)
{
    // The widgets are found by object name, and findChild returns null when no child has that
    // name. These names must therefore match the dialog's own widgets.
    dialog->findChild<QLineEdit *>(QStringLiteral("mDirectory"))->setText(folder);
    dialog->findChild<QPushButton *>(QStringLiteral("mOkBtn"))->click();
}

} // namespace

// Every test slot runs between init() and cleanup(). Together they give it a fresh temporary root,
// a HOME folder under that root, and TOVIK_CONF_DIR pointing at `conf`.
class FirstRunTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void preconfiguredFolderWithoutDialog_data();
    void preconfiguredFolderWithoutDialog();
    void existingIniIsUsed();
    void dataDirVariable_data();
    void dataDirVariable();
    void deletedDataFolderRunsSetUpAgain();
    void firstRunDialogChoosesFolder();
    void firstRunDialogCancelledEndsProcess();
    void unwritableIniIsFatal();
    void unusablePreconfiguredFolderEndsProcess();

    void dialogInputErrors_data();
    void dialogInputErrors();
    void dialogCancelAsksFirst();
    void dialogEscapeRejectsAtOnce();
    void drivePick_data();
    void drivePick();

private:
    // The configuration folder, named to the configurator through TOVIK_CONF_DIR in init().
    QString conf() const { return m_root.filePath(QStringLiteral("conf")); }
    // The file in which the configurator records the chosen data folder, as the bare path.
    QString ini() const { return m_root.filePath(QStringLiteral("conf/tindervale.ini")); }
    // Set as HOME in init(). The preconfiguration file and every "~/" path resolve under it.
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    void preconfigure(const QString &directory);

    // cleanup() replaces it with a new QTemporaryDir, so each test starts in an empty directory.
    QTemporaryDir m_root;
    RecordingContext m_context;
    QByteArray m_savedHome;
};

void FirstRunTest::init()
{
    QVERIFY(m_root.isValid());
    // Saved before the override so that cleanup() can restore the caller's HOME.
    m_savedHome = qgetenv("HOME");
    QVERIFY(QDir().mkpath(home()));
    qputenv("HOME", home().toUtf8());
    qputenv("TOVIK_CONF_DIR", conf().toUtf8());
    // Cleared so that only dataDirVariable, which sets it itself, sees the variable.
    qunsetenv("LUMIVAR_DATA_DIR");
    m_context.errors.clear();
    // Installed after the errors are cleared, so messages from an earlier test cannot appear in
    // this one.
    setApplicationContext(&m_context);
}

void FirstRunTest::cleanup()
{
    setApplicationContext(nullptr);
    qputenv("HOME", m_savedHome);
    qunsetenv("TOVIK_CONF_DIR");
    qunsetenv("LUMIVAR_DATA_DIR");
    // remove() deletes the directory. The fresh QTemporaryDir assigned next creates a new one, and
    // the next init() verifies that it is valid.
    m_root.remove();
    m_root = QTemporaryDir();
}

// "PreconfigureDirectory" in the group "preconfigure" of ~/tindervale.ini.
void FirstRunTest::preconfigure(const QString &directory)
{
    // For "~/Sync" the written bytes are "[preconfigure]\nPreconfigureDirectory=~/Sync\n", with
    // the value copied verbatim and unquoted.
    QVERIFY(tvtest::writeFile(QDir(home()).filePath(QStringLiteral("tindervale.ini")),
                              "[preconfigure]\nPreconfigureDirectory=" + directory.toUtf8()
                                      + "\n"));
}

void FirstRunTest::preconfiguredFolderWithoutDialog_data()
{
    // The raw value written to the preconfiguration file, paired with the folder name expected
    // under home.
    QTest::addColumn<QString>("written"); // as in the file
    QTest::addColumn<QString>("folder"); // under the home folder
    QTest::newRow("plain") << "~/Sync"
                           << "Sync";
    // An unquoted comma is part of the folder's name, not a list.
    QTest::newRow("commas") << "~/Sync, Team,2"
                            << "Sync, Team,2";
    // With quotes the comma is still part of a single name: the quotes are dropped and the folder
    // is "a,b".
    QTest::newRow("quoted comma") << "\"~/a,b\""
                                  << "a,b";
}

void FirstRunTest::preconfiguredFolderWithoutDialog()
{
    QFETCH(QString, written);
    QFETCH(QString, folder);
    preconfigure(written);
    DialogAnswers answers;
    TestConfigurator configurator;
    QVERIFY(configurator.prepareFolders());

    // Worked example for the "plain" row: the worktree is home/Sync/<brand> and the data folder is
    // home/Sync/<brand>/.tindervale-data. The "~" resolves to the HOME set in init().
    const QString worktree = home() + QLatin1Char('/') + folder + QLatin1Char('/') + getBrand();
    const QString data = worktree + QStringLiteral("/.tindervale-data");
    QCOMPARE(configurator.configDir(), conf());
    QCOMPARE(configurator.dataDir(), data);
    QCOMPARE(configurator.worktreeDir(), worktree);
    QVERIFY(configurator.isFirstRun());
    QVERIFY(QDir(data).exists());
    // Exactly the path: no line end.
    QCOMPARE(readAll(ini()), data.toUtf8());
    // The preconfigured path shows no dialog and no box, and reports no fatal error.
    QCOMPARE(answers.initDialogs, 0);
    QCOMPARE(answers.boxes, QStringList());
    QCOMPARE(m_context.errors, QStringList());
}

void FirstRunTest::existingIniIsUsed()
{
    const QString data = m_root.filePath(QStringLiteral("somewhere/data"));
    QVERIFY(QDir().mkpath(data));
    // A line end written by hand is not part of the path.
    QVERIFY(tvtest::writeFile(ini(), data.toUtf8() + "\n"));
    // The preconfiguration is present but is not used, because the ini names an existing folder.
    // The final check confirms that ~/Sync is never created.
    preconfigure(QStringLiteral("~/Sync"));

    DialogAnswers answers;
    TestConfigurator configurator;
    QVERIFY(configurator.prepareFolders());
    QCOMPARE(configurator.dataDir(), data);
    // The worktree is the parent of the data folder read from the ini.
    QCOMPARE(configurator.worktreeDir(), m_root.filePath(QStringLiteral("somewhere")));
    QVERIFY(!configurator.isFirstRun());
    QCOMPARE(answers.initDialogs, 0);
    QVERIFY(!QDir(home() + QStringLiteral("/Sync")).exists());
}

void FirstRunTest::dataDirVariable_data()
{
    QTest::addColumn<bool>("iniPresent");
    QTest::addColumn<bool>("variableFolderExists");
    QTest::addColumn<QString>("expected"); // "variable", "ini" or "preconfigured"
    QTest::addColumn<bool>("firstRun");

    // The variable is consulted only when an ini exists. When the folder it names exists, it wins
    // and set-up is skipped. When that folder is missing, set-up runs from the preconfiguration,
    // even though the ini names an existing folder.
    QTest::newRow("wins over the ini") << true << true << "variable" << false;
    QTest::newRow("names a missing folder: set-up") << true << false << "preconfigured" << true;
    QTest::newRow("no ini: not consulted") << false << true << "preconfigured" << true;
}

void FirstRunTest::dataDirVariable()
{
    QFETCH(bool, iniPresent);
    QFETCH(bool, variableFolderExists);
    QFETCH(QString, expected);
    QFETCH(bool, firstRun);

    const QString fromIni = m_root.filePath(QStringLiteral("ini-data"));
    const QString fromVariable = m_root.filePath(QStringLiteral("variable-data"));
    QVERIFY(QDir().mkpath(fromIni));
    // The folder is created up front so that the ini can be written into it.
    QVERIFY(QDir().mkpath(conf()));
    if (iniPresent)
        QVERIFY(tvtest::writeFile(ini(), fromIni.toUtf8()));
    if (variableFolderExists)
        QVERIFY(QDir().mkpath(fromVariable));
    // Set in every row. The rows differ only in whether the ini exists and whether this folder
    // exists.
    qputenv("LUMIVAR_DATA_DIR", fromVariable.toUtf8());
    preconfigure(m_root.filePath(QStringLiteral("pre")));

    DialogAnswers answers;
    TestConfigurator configurator;
    QVERIFY(configurator.prepareFolders());
    const QString preconfigured
            = m_root.filePath(QStringLiteral("pre/%1/.tindervale-data")).arg(getBrand());
    // Maps the row's label to the path the configurator should report.
    const QString want = expected == QLatin1String("variable") ? fromVariable
                         : expected == QLatin1String("ini")    ? fromIni
                                                               : preconfigured;
    QCOMPARE(configurator.dataDir(), want);
    QCOMPARE(configurator.isFirstRun(), firstRun);
    // The variable never lands in the file.
    QCOMPARE(readAll(ini()),
             expected == QLatin1String("variable") ? fromIni.toUtf8() : want.toUtf8());
}

void FirstRunTest::deletedDataFolderRunsSetUpAgain()
{
    // The ini names a folder that does not exist, so the first-run dialog is shown again.
    const QString gone = m_root.filePath(QStringLiteral("gone/data"));
    QVERIFY(tvtest::writeFile(ini(), gone.toUtf8()));
    const QString parent = m_root.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(parent));

    DialogAnswers answers;
    answers.onInitDialog = [&](InitLumivarDialog *dialog) {
        chooseInDialog(dialog, parent);
    };
    TestConfigurator configurator;
    QVERIFY(configurator.prepareFolders());

    // The dialog's data folder is "tindervale-data" without a leading dot, unlike the
    // preconfigured ".tindervale-data".
    const QString data
            = parent + QLatin1Char('/') + getBrand() + QStringLiteral("/tindervale-data");
    QCOMPARE(answers.initDialogs, 1);
    QCOMPARE(configurator.dataDir(), data);
    QVERIFY(configurator.isFirstRun());
    // The ini is rewritten with the newly chosen path, replacing the deleted one.
    QCOMPARE(readAll(ini()), data.toUtf8());
}

void FirstRunTest::firstRunDialogChoosesFolder()
{
    const QString parent = m_root.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(parent));
    DialogAnswers answers;
    QString proposed;
    answers.onInitDialog = [&](InitLumivarDialog *dialog) {
        // Read before the folder is typed, so it holds the dialog's initial proposal.
        proposed = dialog->findChild<QLineEdit *>(QStringLiteral("mDirectory"))->text();
        chooseInDialog(dialog, parent);
    };
    TestConfigurator configurator;
    QVERIFY(configurator.prepareFolders());

    QVERIFY(QDir(conf()).exists());
    QCOMPARE(configurator.dataDir(), parent + QLatin1Char('/') + getBrand() + "/tindervale-data");
    QCOMPARE(configurator.worktreeDir(), parent + QLatin1Char('/') + getBrand());
    QVERIFY(QDir(configurator.dataDir()).exists());
    QVERIFY(configurator.isFirstRun());
    QCOMPARE(proposed, InitLumivarDialog::defaultFolder());
    QVERIFY(!proposed.isEmpty());
}

void FirstRunTest::firstRunDialogCancelledEndsProcess()
{
    DialogAnswers answers; // rejects the dialog
    TestConfigurator configurator;
    QVERIFY(!configurator.prepareFolders());
    // Rejecting the dialog ends set-up with status 1, leaves the data folder empty, and writes no
    // ini.
    QCOMPARE(configurator.quits, QList<int>{1});
    QCOMPARE(configurator.dataDir(), QString());
    QVERIFY(!QFile::exists(ini()));
}

// A file that cannot be written must not start the client without a data
// folder. A link to a missing folder makes the write fail even for root.
void FirstRunTest::unwritableIniIsFatal()
{
    QVERIFY(QDir().mkpath(conf()));
    // Opening the ini for writing goes through the link to a path whose parent folders do not
    // exist, so the write fails.
    QVERIFY(QFile::link(m_root.filePath(QStringLiteral("missing/folder/file")), ini()));
    preconfigure(m_root.filePath(QStringLiteral("pre")));

    DialogAnswers answers;
    TestConfigurator configurator;
    QVERIFY(!configurator.prepareFolders());
    // The exact fatal message is checked, and no folder is reported afterwards.
    QCOMPARE(m_context.errors, QStringList{QStringLiteral("failed to write %1").arg(ini())});
    QCOMPARE(configurator.dataDir(), QString());
    QCOMPARE(configurator.worktreeDir(), QString());
}

void FirstRunTest::unusablePreconfiguredFolderEndsProcess()
{
    // A file where the folder should be.
    const QString blocked = m_root.filePath(QStringLiteral("file"));
    // A regular file at the preconfigured path prevents that folder from being created.
    QVERIFY(tvtest::writeFile(blocked, "x"));
    preconfigure(blocked);

    DialogAnswers answers;
    TestConfigurator configurator;
    QVERIFY(!configurator.prepareFolders());
    QCOMPARE(configurator.quits, QList<int>{1});
    // The failure is shown as a single box before the quit with status 1.
    QCOMPARE(
            answers.boxes,
            QStringList{
                    QStringLiteral("Unable to create preconfigure directory \"%1\"").arg(blocked)});
    QVERIFY(!QFile::exists(ini()));
}

void FirstRunTest::dialogInputErrors_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");

    // An empty entry asks for a directory. A missing path is quoted verbatim in the warning,
    // including its trailing space.
    QTest::newRow("nothing") << QString() << QStringLiteral("Please choose a directory");
    QTest::newRow("missing folder") << QStringLiteral("/no/such/folder ")
                                    << QStringLiteral("The folder /no/such/folder  does not exist");
}

void FirstRunTest::dialogInputErrors()
{
    QFETCH(QString, typed);
    QFETCH(QString, warning);

    DialogAnswers answers;
    InitLumivarDialog dialog;
    QSignalSpy chosen(&dialog, &InitLumivarDialog::lumivarDirSet);
    dialog.show();
    chooseInDialog(&dialog, typed);
    // Exactly one warning is shown, the dialog stays open, and lumivarDirSet is never emitted.
    QCOMPARE(answers.boxes, QStringList{warning});
    QVERIFY(dialog.isVisible());
    QCOMPARE(chosen.count(), 0);
}

void FirstRunTest::dialogCancelAsksFirst()
{
    DialogAnswers answers;
    answers.boxAnswer = QStringLiteral("No");
    InitLumivarDialog dialog;
    dialog.findChild<QLineEdit *>(QStringLiteral("mDirectory"))->setText(QStringLiteral("/typed"));
    dialog.show();

    // Answering "No" to the confirmation keeps the dialog open with the typed text intact.
    dialog.findChild<QPushButton *>(QStringLiteral("mCancelBtn"))->click();
    QCOMPARE(answers.boxes,
             QStringList{QStringLiteral("Initialization is not finished. Really quit?")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("mDirectory"))->text(),
             QStringLiteral("/typed"));
    // Closing the window asks the same question; this second box is also answered "No".
    dialog.close();
    QVERIFY(dialog.isVisible());

    answers.boxAnswer = QStringLiteral("Yes");
    // The third box is answered "Yes", so the dialog closes as rejected after three boxes in all.
    dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(answers.boxes.size(), 3);
}

void FirstRunTest::dialogEscapeRejectsAtOnce()
{
    DialogAnswers answers;
    InitLumivarDialog dialog;
    dialog.show();
    // Escape rejects the dialog directly, without showing a confirmation box.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(answers.boxes, QStringList());
}

void FirstRunTest::drivePick_data()
{
    QTest::addColumn<QList<DriveSpace>>("drives");
    QTest::addColumn<QString>("best");

    const DriveSpace system{QStringLiteral("/"), true, 100};
    const DriveSpace bigger{QStringLiteral("/data"), true, 500};
    const DriveSpace sameSize{QStringLiteral("/other"), true, 500};
    const DriveSpace unreadable{QStringLiteral("/broken"), false, 9999};
    const DriveSpace full{QStringLiteral("/full"), true, 0};

    QTest::newRow("one drive") << QList<DriveSpace>{system} << QStringLiteral("/");
    QTest::newRow("more room elsewhere")
            << QList<DriveSpace>{system, bigger} << QStringLiteral("/data");
    // /data and /other both have 500. The earlier one in the list, /data, is picked.
    QTest::newRow("tie: first listed")
            << QList<DriveSpace>{system, bigger, sameSize} << QStringLiteral("/data");
    QTest::newRow("unreadable skipped")
            << QList<DriveSpace>{system, unreadable} << QStringLiteral("/");
    // A drive with zero free space is not picked, so the result is an empty string, the same as
    // with no drives at all.
    QTest::newRow("none free") << QList<DriveSpace>{full} << QString();
    QTest::newRow("no drive") << QList<DriveSpace>{} << QString();
}

void FirstRunTest::drivePick()
{
    QFETCH(QList<DriveSpace>, drives);
    QFETCH(QString, best);
    QCOMPARE(pickDriveWithMostFreeSpace(drives), best);
}

QTEST_MAIN(FirstRunTest)
#include "test_first_run.moc"
