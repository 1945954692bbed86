// The download-library dialog against the test server (its download
// information) and the daemon's tables, which record what it is handed: the
// new-folder download with its arguments, an existing target (merge, a
// "-N" folder, none free, a file, another library's folder), names from the
// server that cannot be folder names, the modes and their texts, the
// password row, the organisation's base-folder rule, network drives, the
// daemon's refusals, a failed request, a cancel while it runs, the folder
// check's stage while the daemon is asked and the resync that starts by
// itself.
#include "download-repo-dialog.h"
#include "library-dialog-fakes.h"
#include "library-folder-name.h"
#include "modal-runner.h"
#include "test-server.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Fixture for the download-library dialog: the test server, account and library stay for the whole
// run, while the temporary base folder, the daemon fake and the recorded boxes are rebuilt before
// each test, so no test sees another's folders, calls or answers.
class DownloadRepoDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: the server is started and one user and one library are registered on it, and
    // every test reuses them.
    void initTestCase();
    // Runs before each test, so each test starts with an empty base folder, a daemon fake with no
    // calls and no queued answers.
    void init();
    void cleanup();
    void newFolderDownload();
    void existingTarget_data();
    void existingTarget();
    void noAlternativeFolderLeft();
    void conflicts();
    void folderCheckWaitsForTheDaemon();
    void unsafeServerNames_data();
    void unsafeServerNames();
    void modeSwitch();
    void passwordRow();
    void subfolderLibrary();
    void organisationKeepsLibrariesInTheBaseFolder_data();
    void organisationKeepsLibrariesInTheBaseFolder();
    void networkDriveIsAsked();
    void daemonRefusal();
    void requestFailure();
    void cancelWhileRequesting();
    void resyncStartsByItself();
    void stepBeforeTheDownloadDecides();
    void folderNameRules_data();
    void folderNameRules();
    void insideFolder_data();
    void insideFolder();

private:
    // Builds a dialog wired to this test's daemon fake and base folder; tests that need another
    // account or base folder build the dialog themselves with the same collaborators.
    std::unique_ptr<DownloadRepoDialog> makeDialog(const ServerRepo &repo,
                                                   const QString &password = QString());
    // Clicks OK and waits until the daemon was called or a box was shown.
    void clickOk(DownloadRepoDialog *dialog);

    tvtest::TestServer m_server;
    // Carries the server's URL and the token the server issued, so the dialog's request for
    // download information is authenticated.
    Account m_account;
    QString m_repoId;
    // Mirrors the library on the server; tests copy it and change the name, encryption or parent
    // fields rather than editing it in place.
    ServerRepo m_repo;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The dialog's base folder; some tests reassign it before building a dialog, and init sets it
    // back for the next test.
    QString m_base;
    // Made anew for each test.
    std::unique_ptr<FakeDownloadRepoDaemon> m_daemon;
    // Texts of the boxes the dialog showed, in order; tests compare against it after each click.
    QStringList m_boxes;
    // Button names that answer the dialog's questions, taken by the recorder that init installs;
    // tests fill it before clicking OK.
    QStringList m_answers;
};

void DownloadRepoDialogTest::initTestCase()
{
    // Must succeed first, since the account's URL and token both come from the running server.
    QVERIFY(m_server.start());
    const QString email = "ann@example.test";
    // The token comes from the server's answer for the new user; requestFailure swaps it for one
    // the server rejects.
    m_account = Account(m_server.url("/"), email, m_server.addUser(email)["api_token"].toString());
    m_account.accountInfo.name = "Ann";
    // The library id is issued by the server and checked non-empty, because every download the
    // fake records is compared against it.
    m_repoId = m_server.addRepo({{"owner", email}, {"name", "Docs"}})["repo_id"].toString();
    QVERIFY(!m_repoId.isEmpty());
    m_repo.id = m_repoId;
    m_repo.name = "Docs";
}

void DownloadRepoDialogTest::init()
{
    // A fresh temporary folder per test, so the "Docs" and "Docs-N" folders one test creates are
    // gone in the next.
    m_dir = std::make_unique<QTemporaryDir>();
    m_base = m_dir->path();
    // The old fake is destroyed before the new one is built, so two fakes never exist at the same
    // time.
    m_daemon.reset();
    m_daemon = std::make_unique<FakeDownloadRepoDaemon>(1000, 3000);
    QVERIFY(m_daemon->connected());
    m_boxes.clear();
    m_answers.clear();
    // From here on, boxes go into m_boxes instead of being shown, and their answers come from
    // m_answers.
    recordBoxes(&m_boxes, &m_answers);
}

void DownloadRepoDialogTest::cleanup()
{
    // Removes the recorder installed in init before the fake goes, so nothing after this test
    // records into this fixture's lists.
    setModalRunner(nullptr);
    m_daemon.reset();
}

std::unique_ptr<DownloadRepoDialog> DownloadRepoDialogTest::makeDialog(const ServerRepo &repo,
                                                                       const QString &password)
{
    DownloadRepoCollaborators with;
    // The dialog talks to the fake's service, whose tables record every call and can hold or
    // refuse them.
    with.daemon = m_daemon->service();
    with.baseFolder = m_base;
    return std::make_unique<DownloadRepoDialog>(m_account, repo, password, with);
}

void DownloadRepoDialogTest::clickOk(DownloadRepoDialog *dialog)
{
    // Counting before the click means that a second click on the same dialog waits for a new
    // download, not the one already recorded.
    const size_t calls = m_daemon->downloads().size();
    dialog->okButton()->click();
    // The checks that need no daemon ran within the click; the daemon's
    // folder check, then the request, then the daemon's answer end in a
    // box, in the dialog's end, or back in the editing stage.
    (void)QTest::qWaitFor(
            [&] {
                // While the daemon's folder check is pending, OK is disabled, so without this test
                // the wait could not tell that stage apart from the request stage.
                if (dialog->isChecking())
                    return false;
                // A new call plus acceptance ends the wait as soon as the download was handed
                // over.
                if (m_daemon->downloads().size() > calls && dialog->result() == QDialog::Accepted)
                    return true;
                // OK comes back enabled after a box or a failure. Right after the click, in the
                // request stage, it is disabled, so the wait continues.
                return dialog->okButton()->isEnabled();
            },
            10000);
}

void DownloadRepoDialogTest::newFolderDownload()
{
    auto dialog = makeDialog(m_repo);
    // With no parent path the title names the library.
    QCOMPARE(dialog->windowTitle(), QString("Sync library \"Docs\""));
    // In new-folder mode the target is the base folder itself and cannot be typed in.
    QCOMPARE(dialog->directoryEdit()->text(), m_base);
    QVERIFY(dialog->directoryEdit()->isReadOnly());
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync this library to:"));
    QVERIFY(dialog->nameNoteLabel()->isHidden());
    clickOk(dialog.get());

    QCOMPARE(m_daemon->downloads().size(), size_t(1));
    const FakeDownloadRepoDaemon::Download call = m_daemon->downloads()[0];
    // In this mode the daemon gets the base folder, not a "Docs" path inside it, and the clone
    // flag stays off.
    QVERIFY(!call.clone);
    QCOMPARE(call.folder, m_base);
    QCOMPARE(call.repoId, m_repoId);
    QCOMPARE(call.repoName, QString("Docs"));
    QVERIFY(call.repoVersion >= 1);
    QVERIFY(call.token);
    QCOMPARE(call.email, QString("ann@example.test"));
    QVERIFY(call.password.isEmpty());
    QCOMPARE(call.encVersion, 1);
    // The extra information reaches the daemon as JSON text; the keys are checked first, so a
    // missing key is named in the failure.
    const QJsonObject more = QJsonDocument::fromJson(call.moreInfo.toUtf8()).object();
    for (const char *key : {"is_readonly", "server_url", "username"})
        QVERIFY2(more.contains(key), key);
    QCOMPARE(more["is_readonly"].toInt(), 0);
    QCOMPARE(more["username"].toString(), QString("Ann"));
    // The URL sent to the daemon must be a prefix of the account's URL.
    QVERIFY(m_server.url("/").toString().startsWith(more["server_url"].toString()));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(m_boxes.isEmpty());
}

// "taken" is how many "Docs-N" folders exist beforehand. For example, with 3 taken, "Docs-1" to
// "Docs-3" exist and No picks "Docs-4". With 17 taken, No picks "Docs-18", the last suffix the
// search tries, as noAlternativeFolderLeft shows.
void DownloadRepoDialogTest::existingTarget_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("folder");
    QTest::newRow("yes merges") << "Yes" << 0 << "Docs";
    QTest::newRow("no makes -1") << "No" << 0 << "Docs-1";
    QTest::newRow("no takes the next free") << "No" << 3 << "Docs-4";
    QTest::newRow("no, -17 taken") << "No" << 17 << "Docs-18";
    QTest::newRow("cancel") << "Cancel" << 0 << QString();
}

void DownloadRepoDialogTest::existingTarget()
{
    QFETCH(QString, answer);
    QFETCH(int, taken);
    QFETCH(QString, folder);
    QDir base(m_base);
    // An existing "Docs" folder is what makes the dialog ask before downloading.
    QVERIFY(base.mkdir("Docs"));
    for (int i = 1; i <= taken; ++i)
        QVERIFY(base.mkdir(QString("Docs-%1").arg(i)));
    auto dialog = makeDialog(m_repo);
    // Exactly one answer, for the one question the dialog asks.
    m_answers = {answer};
    clickOk(dialog.get());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith(
                     QString("The folder \"%1\" already exists.").arg(base.filePath("Docs"))),
             qPrintable(m_boxes[0]));
    QVERIFY(m_boxes[0].contains("Click No to sync with a new folder instead"));
    if (folder.isEmpty()) {
        QVERIFY(m_daemon->downloads().empty());
        // A cancelled question leaves the dialog open and not accepted, and nothing is sent.
        QCOMPARE(dialog->result(), 0);
        return;
    }
    QCOMPARE(m_daemon->downloads().size(), size_t(1));
    // Both merging and the new "-N" folder go to the daemon with the clone flag set and the exact
    // folder.
    QVERIFY(m_daemon->downloads()[0].clone);
    QCOMPARE(m_daemon->downloads()[0].folder, base.filePath(folder));
    // The chosen folder exists as a directory once the download is recorded.
    QVERIFY(QFileInfo(base.filePath(folder)).isDir());
}

void DownloadRepoDialogTest::noAlternativeFolderLeft()
{
    QDir base(m_base);
    QVERIFY(base.mkdir("Docs"));
    // With "Docs-1" to "Docs-18" taken, the search runs out.
    for (int i = 1; i <= 18; ++i)
        QVERIFY(base.mkdir(QString("Docs-%1").arg(i)));
    auto dialog = makeDialog(m_repo);
    m_answers = {"No"};
    clickOk(dialog.get());
    // Two boxes: first the exists question, then the failure.
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1], QString("Unable to find an alternative folder name"));
    QVERIFY(m_daemon->downloads().empty());
    // The search stops at 18, so "Docs-19" is neither chosen nor created.
    QVERIFY(!base.exists("Docs-19"));
}

void DownloadRepoDialogTest::conflicts()
{
    // A file in the way is refused outright; no merge question is asked.
    QDir base(m_base);
    {
        // The scope closes the file before the dialog runs.
        QFile file(base.filePath("Docs"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto dialog = makeDialog(m_repo);
    clickOk(dialog.get());
    QCOMPARE(m_boxes, QStringList{QString("Conflicting with existing file \"%1\", please choose "
                                          "a different folder.")
                                          .arg(base.filePath("Docs"))});
    QVERIFY(m_daemon->downloads().empty());

    // Another library's folder.
    QVERIFY(QFile::remove(base.filePath("Docs")));
    QVERIFY(base.mkdir("Docs"));
    // The fake's tables now list a library synced at that folder; the dialog learns of it only
    // from the daemon's library list.
    m_daemon->tables.addLibrary({"other", "Other", base.filePath("Docs")});
    m_boxes.clear();
    auto second = makeDialog(m_repo);
    clickOk(second.get());
    // Only one box: another library's folder is refused before any merge question.
    QCOMPARE(m_boxes, QStringList{"Conflicting with existing library \"Other\", please choose a "
                                  "different folder."});
    QVERIFY(m_daemon->downloads().empty());
}

// While the daemon is asked whether another library syncs in the existing
// folder the dialog is checking (inputs disabled, Cancel working, a busy
// cursor) and the window answers; a daemon that does not answer within its
// limit fails the check, and the inputs come back.
void DownloadRepoDialogTest::folderCheckWaitsForTheDaemon()
{
    QDir base(m_base);
    QVERIFY(base.mkdir("Docs"));
    // Holds the daemon's library-list call, so the folder check stays pending until released.
    m_daemon->tables.hold("lumivar_get_repo_list");
    auto dialog = makeDialog(m_repo);
    // Shown, so that visibility and the cursor mean something.
    dialog->show();
    // Queued for the merge question that follows once the list arrives.
    m_answers = {"Yes"};
    // Clicked directly, because clickOk would wait out the pending check.
    dialog->okButton()->click();
    // Waits until the held call has arrived, so the checking stage has surely begun.
    QTRY_COMPARE(m_daemon->tables.heldCalls(), 1);
    QVERIFY(dialog->isChecking());
    for (QWidget *input : {static_cast<QWidget *>(dialog->okButton()),
                           static_cast<QWidget *>(dialog->chooseButton()),
                           static_cast<QWidget *>(dialog->directoryEdit())})
        QVERIFY(!input->isEnabled());
    QVERIFY(dialog->cancelButton()->isEnabled());
    QCOMPARE(dialog->cursor().shape(), Qt::BusyCursor);
    QVERIFY(m_boxes.isEmpty());

    // Answered: the merge question, then the download.
    m_daemon->tables.release();
    QTRY_COMPARE(m_daemon->downloads().size(), size_t(1));
    QVERIFY(!dialog->isChecking());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].contains("already exists"));
    QTRY_COMPARE(dialog->result(), int(QDialog::Accepted));

    // Cancelled while checking: closed at once, the late answer dropped.
    // The libraries' refresh that the download's answer started is over
    // first: a list read still out would be shared, not held.
    QVERIFY(m_daemon->settle());
    m_boxes.clear();
    // Cleared so the held-call count starts from zero for the second dialog.
    m_daemon->tables.clearCalls();
    m_daemon->tables.hold("lumivar_get_repo_list");
    auto cancelled = makeDialog(m_repo);
    cancelled->show();
    cancelled->okButton()->click();
    QTRY_COMPARE(m_daemon->tables.heldCalls(), 1);
    cancelled->cancelButton()->click();
    // Hidden at once, without waiting for the held answer.
    QVERIFY(!cancelled->isVisible());
    QCOMPARE(cancelled->result(), int(QDialog::Rejected));
    // Releasing after the cancel must produce neither a box nor a download.
    m_daemon->tables.release();
    QVERIFY(m_daemon->settle());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_daemon->downloads().empty());

    // No answer within the limit: the daemon's failure, the inputs back.
    m_daemon->tables.hold("lumivar_get_repo_list");
    auto silent = makeDialog(m_repo);
    // Never shown and no answer queued; the daemon's time limit alone ends the check.
    silent->okButton()->click();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QString("Failed to add download task:\n the sync daemon is not running"));
    QVERIFY(!silent->isChecking());
    QVERIFY(silent->okButton()->isEnabled());
    QCOMPARE(silent->cursor().shape(), Qt::ArrowCursor);
    // Releases the held call before cleanup destroys the fake.
    m_daemon->tables.release();
}

// The names the server sends mapped to the folders the dialog uses. For example, with "a:b." the
// colon becomes "_" and the trailing dot is dropped, giving "a_b". With "<b>a/b</b>", each of "<",
// ">" and "/" becomes "_", giving "_b_", "a_b" and "__b_", joined as "_b_a_b__b_". With "../x" the
// slash goes, so it no longer climbs out.
void DownloadRepoDialogTest::unsafeServerNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::newRow("climbs out") << "../x"
                                << ".._x";
    QTest::newRow("separator") << "a/b"
                               << "a_b";
    QTest::newRow("backslash") << "a\\b"
                               << "a_b";
    QTest::newRow("parent only") << ".."
                                 << "_";
    QTest::newRow("device name") << "CON"
                                 << "CON_";
    QTest::newRow("colon and trailing dot") << "a:b."
                                            << "a_b";
    QTest::newRow("markup") << "<b>a/b</b>"
                            << "_b_a_b__b_";
}

void DownloadRepoDialogTest::unsafeServerNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    ServerRepo repo = m_repo;
    repo.name = name;
    auto dialog = makeDialog(repo);
    // The folder name is fixed when the dialog is built, before any click.
    QCOMPARE(dialog->folderName(), folder);
    // The note appears only when the name had to change, and it quotes the folder used.
    QVERIFY(!dialog->nameNoteLabel()->isHidden());
    QVERIFY(dialog->nameNoteLabel()->text().contains(QString("\"%1\"").arg(folder)));
    // Shown as typed, markup and all.
    QCOMPARE(dialog->nameNoteLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->findChild<QLabel *>("mRepoName")->textFormat(), Qt::PlainText);
    clickOk(dialog.get());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QCOMPARE(m_daemon->downloads().size(), size_t(1));
    // Into the exact, safe folder; the library keeps its name.
    QVERIFY(m_daemon->downloads()[0].clone);
    QCOMPARE(m_daemon->downloads()[0].folder, QDir(m_base).filePath(folder));
    QVERIFY(isPathInsideFolder(m_base, m_daemon->downloads()[0].folder));
    QCOMPARE(m_daemon->downloads()[0].repoName, name);
}

void DownloadRepoDialogTest::modeSwitch()
{
    auto dialog = makeDialog(m_repo);
    QVERIFY(dialog->switchModeLabel()->text().contains("sync with an existing folder"));
    QVERIFY(dialog->switchModeLabel()->text().contains("color:#00E6E3"));
    // Switching fills in the library's folder inside the base folder as the existing folder to
    // sync with.
    dialog->switchMode();
    QCOMPARE(dialog->directoryEdit()->text(), QDir(m_base).filePath("Docs"));
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync with this existing folder:"));
    QVERIFY(dialog->switchModeLabel()->text().contains("create a new sync folder"));
    QVERIFY(dialog->mergeWithExisting());

    // The folder itself must exist.
    clickOk(dialog.get());
    QCOMPARE(m_boxes, QStringList{"The folder does not exist"});
    // The same dialog stays usable after the box; once the folder exists, a second click
    // downloads.
    QVERIFY(QDir(m_base).mkdir("Docs"));
    m_boxes.clear();
    clickOk(dialog.get());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_daemon->downloads().size(), size_t(1));
    QVERIFY(m_daemon->downloads()[0].clone);
    QCOMPARE(m_daemon->downloads()[0].folder, QDir(m_base).filePath("Docs"));

    auto back = makeDialog(m_repo);
    back->switchMode();
    // Switching twice restores the base folder, the label and new-folder mode.
    back->switchMode();
    QCOMPARE(back->directoryEdit()->text(), m_base);
    QCOMPARE(back->operationLabel()->text(), QString("Sync this library to:"));
    QVERIFY(!back->mergeWithExisting());
}

void DownloadRepoDialogTest::passwordRow()
{
    auto plain = makeDialog(m_repo);
    QVERIFY(plain->passwordEdit()->isHidden());
    // Without a password row the height is fixed at 250 by equal minimum and maximum.
    QCOMPARE(plain->minimumHeight(), 250);
    QCOMPARE(plain->maximumHeight(), 250);

    ServerRepo encrypted = m_repo;
    encrypted.encrypted = true;
    auto remembered = makeDialog(encrypted, "secret");
    QVERIFY(!remembered->passwordEdit()->isHidden());
    QCOMPARE(remembered->passwordEdit()->text(), QString("secret"));
    // A password passed in is shown but cannot be edited.
    QVERIFY(remembered->passwordEdit()->isReadOnly());
    // The password row raises the maximum height.
    QCOMPARE(remembered->maximumHeight(), 300);
    clickOk(remembered.get());
    QCOMPARE(m_daemon->downloads().size(), size_t(1));
    QCOMPARE(m_daemon->downloads()[0].password, QString("(password)"));

    auto blank = makeDialog(encrypted);
    QVERIFY(!blank->passwordEdit()->isReadOnly());
    // A password of only spaces counts as no password.
    blank->passwordEdit()->setText("   ");
    clickOk(blank.get());
    QCOMPARE(m_boxes, QStringList{"Please enter the password"});
}

void DownloadRepoDialogTest::subfolderLibrary()
{
    ServerRepo sub = m_repo;
    sub.parentRepoId = "parent";
    sub.parentPath = "/reports/2024";
    auto dialog = makeDialog(sub);
    // With a parent library set, the title and labels name the folder's path and call it a folder.
    QCOMPARE(dialog->windowTitle(), QString("Sync folder \"/reports/2024\""));
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync this folder to:"));
    QCOMPARE(dialog->directoryEdit()->placeholderText(), QString("Sync this folder to:"));
}

// Paths under an organisation that forbids syncing outside the base folder. "inside/../.."
// resolves to the folder above BASE. "../BASE-other" shares BASE's text as a prefix, but it is a
// sibling, so the test must go by whole path parts.
void DownloadRepoDialogTest::organisationKeepsLibrariesInTheBaseFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the base folder itself") << "" << true;
    QTest::newRow("a folder inside") << "inside" << true;
    QTest::newRow("a hidden folder inside") << ".hidden" << true;
    QTest::newRow("climbing out") << "inside/../.." << false;
    QTest::newRow("a sibling sharing the prefix") << "../BASE-other" << false;
}

void DownloadRepoDialogTest::organisationKeepsLibrariesInTheBaseFolder()
{
    QFETCH(QString, relative);
    QFETCH(bool, accepted);
    QDir top(m_base);
    QVERIFY(top.mkpath("BASE/inside"));
    QVERIFY(top.mkpath("BASE/.hidden"));
    QVERIFY(top.mkpath("BASE-other"));
    // This test's base folder is BASE inside the temporary folder, which leaves room for a
    // sibling.
    m_base = top.filePath("BASE");
    Account restricted = m_account;
    // The restriction hides the mode label and the switch, and it limits where the user may sync.
    restricted.serverInfo.disableSyncWithAnyFolder = true;
    DownloadRepoCollaborators with;
    with.daemon = m_daemon->service();
    with.baseFolder = m_base;
    DownloadRepoDialog dialog(restricted, m_repo, QString(), with);
    QVERIFY(dialog.operationLabel()->isHidden());
    QVERIFY(dialog.switchModeLabel()->isHidden());
    // The chooser's folder, as the user picked it.
    const QString folder = relative.isEmpty() ? m_base : m_base + "/" + relative;
    dialog.directoryEdit()->setText(folder);
    clickOk(&dialog);
    if (accepted) {
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
        QCOMPARE(m_daemon->downloads().size(), size_t(1));
    } else {
        QCOMPARE(m_boxes, QStringList{"Your organization disables putting a library outside "
                                      "Tindervale folder."});
        QVERIFY(m_daemon->downloads().empty());
    }
}

void DownloadRepoDialogTest::networkDriveIsAsked()
{
    // "//" names a network share; here it reaches the same folder.
    m_base = "/" + m_base;
    auto dialog = makeDialog(m_repo);
    m_answers = {"Cancel"};
    clickOk(dialog.get());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].startsWith("File changes on network drives may not be synced"));
    QVERIFY(m_daemon->downloads().empty());
    // Cancel on the warning brings the dialog back to editing, and the same dialog can try again.
    QVERIFY(dialog->okButton()->isEnabled());

    m_answers = {"Yes"};
    clickOk(dialog.get());
    QCOMPARE(m_daemon->downloads().size(), size_t(1));
}

void DownloadRepoDialogTest::daemonRefusal()
{
    // The daemon's own error text; the dialog rewrites this one into a message naming the target
    // folder, while other texts such as "Incorrect password" pass through unchanged.
    m_daemon->refuseDownloads("Worktree conflicts existing repo");
    auto dialog = makeDialog(m_repo);
    clickOk(dialog.get());
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QString("Failed to add download task:\n The path \"%1\" conflicts with "
                                 "an existing library")
                                 .arg(m_base));
    QVERIFY(dialog->okButton()->isEnabled());
    // A refusal leaves the dialog open and not accepted.
    QCOMPARE(dialog->result(), 0);

    m_daemon->refuseDownloads("Incorrect password");
    m_boxes.clear();
    dialog->okButton()->click();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QString("Failed to add download task:\n Incorrect password"));
}

void DownloadRepoDialogTest::requestFailure()
{
    Account wrong = m_account;
    // A token the server rejects makes the request for download information fail before the daemon
    // is called.
    wrong.token = "not-a-token";
    DownloadRepoCollaborators with;
    with.daemon = m_daemon->service();
    with.baseFolder = m_base;
    DownloadRepoDialog dialog(wrong, m_repo, QString(), with);
    clickOk(&dialog);
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Failed to get repo download information:\n"),
             qPrintable(m_boxes[0]));
    QVERIFY(m_daemon->downloads().empty());
    QVERIFY(dialog.okButton()->isEnabled());
    // After the failure, OK and the folder field are enabled again, so the user can retry.
    QVERIFY(dialog.directoryEdit()->isEnabled());
}

void DownloadRepoDialogTest::cancelWhileRequesting()
{
    // Holds the request for download information, so the reject lands while the request is still
    // out.
    m_server.addFault({{"path", "download-info/"}, {"delay", 1}});
    auto dialog = makeDialog(m_repo);
    dialog->show();
    dialog->okButton()->click();
    // Disabled right after the click: the dialog is in the request stage.
    QVERIFY(!dialog->okButton()->isEnabled());
    dialog->reject();
    // Leaves time for the held answer to arrive; the rejected dialog must start nothing from it.
    QTest::qWait(2000);
    QVERIFY(m_daemon->downloads().empty());
    QVERIFY(m_boxes.isEmpty());
    m_server.clearFaults();
}

void DownloadRepoDialogTest::resyncStartsByItself()
{
    QDir base(m_base);
    QVERIFY(base.mkdir("Old Docs"));
    auto dialog = makeDialog(m_repo);
    // The trailing slash is dropped in the folder the dialog shows and sends.
    dialog->setMergeWithExisting(base.filePath("Old Docs") + "/");
    dialog->setResyncMode();
    // Resync mode disables OK and the folder field, and the download starts without a click.
    QVERIFY(!dialog->okButton()->isEnabled());
    QVERIFY(!dialog->directoryEdit()->isEnabled());
    QCOMPARE(dialog->directoryEdit()->text(), base.filePath("Old Docs"));
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon->downloads().size(), size_t(1), 10000);
    QVERIFY(m_daemon->downloads()[0].clone);
    QCOMPARE(m_daemon->downloads()[0].folder, base.filePath("Old Docs"));
    QVERIFY(m_boxes.isEmpty());
}

// A resync unsyncs the old library in this step: it runs only once the
// user accepted, and a refusal drops the download.
void DownloadRepoDialogTest::stepBeforeTheDownloadDecides()
{
    // Both answers from the step: refusing must reject the dialog without a download, accepting
    // must accept it with one.
    for (const bool proceed : {false, true}) {
        m_daemon->tables.clearCalls();
        auto dialog = makeDialog(m_repo);
        int steps = 0;
        // The step receives a callback and must call it with its decision; the dialog waits for
        // that answer.
        dialog->setBeforeDownload([&](std::function<void(bool)> answer) {
            ++steps;
            // No download is recorded yet, so the step runs before the daemon is called.
            QVERIFY(m_daemon->downloads().empty());
            answer(proceed);
        });
        QCOMPARE(steps, 0);
        dialog->okButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(steps, 1, 10000);
        QTRY_COMPARE(dialog->result(), int(proceed ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(m_daemon->downloads().size(), size_t(proceed ? 1 : 0));
        QVERIFY(m_boxes.isEmpty());
    }

    // A cancelled dialog never runs the step.
    m_server.addFault({{"path", "download-info/"}, {"delay", 1}});
    auto dialog = makeDialog(m_repo);
    int steps = 0;
    dialog->setBeforeDownload([&](std::function<void(bool)> answer) {
        ++steps;
        answer(true);
    });
    dialog->show();
    dialog->okButton()->click();
    dialog->reject();
    QTest::qWait(2000);
    QCOMPARE(steps, 0);
    m_server.clearFaults();
}

// Direct cases for the folder-name helper. "Docs " loses its trailing space, device names match in
// any case and even with an extension, "COM10" is left as is, and an empty name becomes "_".
void DownloadRepoDialogTest::folderNameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    // clang-format off
    QTest::newRow("plain")            << "My Docs"   << "My Docs";
    QTest::newRow("hidden is fine")   << ".config"   << ".config";
    QTest::newRow("dot")              << "."         << "_";
    QTest::newRow("two dots")         << ".."        << "_";
    QTest::newRow("reserved chars")   << "a<b>c|d?*" << "a_b_c_d__";
    QTest::newRow("quote and colon")  << "x\":y"     << "x__y";
    QTest::newRow("nul")              << QString("a") + QChar(0) + "b" << "a_b";
    QTest::newRow("control")          << "a\tb"      << "a_b";
    QTest::newRow("trailing space")   << "Docs "     << "Docs";
    QTest::newRow("device any case")  << "com1"      << "com1_";
    QTest::newRow("device with ext")  << "Nul.txt"   << "Nul.txt_";
    QTest::newRow("not a device")     << "COM10"     << "COM10";
    QTest::newRow("empty")            << ""          << "_";
    // clang-format on
}

void DownloadRepoDialogTest::folderNameRules()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    bool changed = false;
    QCOMPARE(safeLibraryFolderName(name, &changed), safe);
    // The flag is set exactly when the returned name differs from the input.
    QCOMPARE(changed, name != safe);
}

// Cases for the inside-folder helper: a trailing slash on the base makes no difference, case is
// ignored, ".." is resolved before comparing, a sibling that only shares the base's text is
// outside, and an empty path is never inside.
void DownloadRepoDialogTest::insideFolder_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    // clang-format off
    QTest::newRow("same")                 << "/a/b"  << "/a/b"          << true;
    QTest::newRow("trailing slash")       << "/a/b/" << "/a/b"          << true;
    QTest::newRow("child")                << "/a/b"  << "/a/b/c"        << true;
    QTest::newRow("hidden child")         << "/a/b"  << "/a/b/.c"       << true;
    QTest::newRow("other case")           << "/a/B"  << "/A/b/c"        << true;
    QTest::newRow("climbs out")           << "/a/b"  << "/a/b/../c"     << false;
    QTest::newRow("prefix of a sibling")  << "/a/b"  << "/a/bc"         << false;
    QTest::newRow("parent")               << "/a/b"  << "/a"            << false;
    QTest::newRow("empty")                << "/a/b"  << ""              << false;
    // clang-format on
}

void DownloadRepoDialogTest::insideFolder()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(isPathInsideFolder(base, path), inside);
}

QTEST_MAIN(DownloadRepoDialogTest)
#include "test_download_repo_dialog.moc"
