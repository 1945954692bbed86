// The download-library dialog against the test server (its download
// information) and a stand-in daemon that records what it is handed: the
// new-folder download with its arguments, an existing target (merge, a
// "-N" folder, none free, a file, another library's folder), names from the
// server that cannot be folder names, the modes and their texts, the
// password row, the organisation's base-folder rule, network drives, the
// daemon's refusals, a failed request, a cancel while it runs and the
// resync that starts by itself.
#include "daemon-access.h"
#include "download-repo-dialog.h"
#include "library-dialog-fakes.h"
#include "library-folder-name.h"
#include "modal-runner.h"
#include "repo-service.h"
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

namespace {

class ListedLibraries : public DaemonAccess
{
public:
    std::vector<DaemonRepo> repos;
    int listLocalRepos(std::vector<DaemonRepo> *out) override
    {
        *out = repos;
        return 0;
    }
};

} // namespace

class DownloadRepoDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newFolderDownload();
    void existingTarget_data();
    void existingTarget();
    void noAlternativeFolderLeft();
    void conflicts();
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
    std::unique_ptr<DownloadRepoDialog> makeDialog(const ServerRepo &repo,
                                                   const QString &password = QString());
    // Clicks OK and waits until the daemon was called or a box was shown.
    void clickOk(DownloadRepoDialog *dialog);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_repoId;
    ServerRepo m_repo;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base;
    FakeDownloadRepoDaemon m_daemon;
    ListedLibraries m_listed;
    RepoService m_repos{nullptr, nullptr};
    QStringList m_boxes;
    QStringList m_answers;
};

void DownloadRepoDialogTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString email = "ann@example.test";
    m_account = Account(m_server.url("/"), email, m_server.addUser(email)["api_token"].toString());
    m_account.accountInfo.name = "Ann";
    m_repoId = m_server.addRepo({{"owner", email}, {"name", "Docs"}})["repo_id"].toString();
    QVERIFY(!m_repoId.isEmpty());
    m_repo.id = m_repoId;
    m_repo.name = "Docs";
    m_repos.setDaemonAccess(&m_listed);
}

void DownloadRepoDialogTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_base = m_dir->path();
    m_daemon.calls.clear();
    m_daemon.refusal.clear();
    m_listed.repos.clear();
    m_boxes.clear();
    m_answers.clear();
    recordBoxes(&m_boxes, &m_answers);
}

void DownloadRepoDialogTest::cleanup()
{
    setModalRunner(nullptr);
}

std::unique_ptr<DownloadRepoDialog> DownloadRepoDialogTest::makeDialog(const ServerRepo &repo,
                                                                       const QString &password)
{
    DownloadRepoCollaborators with;
    with.daemon = &m_daemon;
    with.repos = &m_repos;
    with.baseFolder = m_base;
    return std::make_unique<DownloadRepoDialog>(m_account, repo, password, with);
}

void DownloadRepoDialogTest::clickOk(DownloadRepoDialog *dialog)
{
    const size_t calls = m_daemon.calls.size();
    dialog->okButton()->click();
    // The checks and questions ran within the click; disabled inputs mean
    // the request is out, which ends in the daemon or in a box.
    const int boxes = m_boxes.size();
    if (dialog->okButton()->isEnabled())
        return;
    (void)QTest::qWaitFor([&] { return m_daemon.calls.size() > calls || m_boxes.size() > boxes; },
                          10000);
}

void DownloadRepoDialogTest::newFolderDownload()
{
    auto dialog = makeDialog(m_repo);
    QCOMPARE(dialog->windowTitle(), QString("Sync library \"Docs\""));
    QCOMPARE(dialog->directoryEdit()->text(), m_base);
    QVERIFY(dialog->directoryEdit()->isReadOnly());
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync this library to:"));
    QVERIFY(dialog->nameNoteLabel()->isHidden());
    clickOk(dialog.get());

    QCOMPARE(m_daemon.calls.size(), size_t(1));
    const FakeDownloadRepoDaemon::Call &call = m_daemon.calls[0];
    QVERIFY(!call.clone);
    QCOMPARE(call.options.folder, m_base);
    QCOMPARE(call.options.repoId, m_repoId);
    QCOMPARE(call.options.repoName, QString("Docs"));
    QVERIFY(call.options.repoVersion >= 1);
    QVERIFY(!call.options.token.isEmpty());
    QCOMPARE(call.options.email, QString("ann@example.test"));
    QVERIFY(call.options.password.isNull());
    QCOMPARE(call.options.encVersion, 1);
    const QJsonObject more = QJsonDocument::fromJson(call.options.moreInfo.toUtf8()).object();
    for (const char *key : {"is_readonly", "server_url", "username"})
        QVERIFY2(more.contains(key), key);
    QCOMPARE(more["is_readonly"].toInt(), 0);
    QCOMPARE(more["username"].toString(), QString("Ann"));
    QVERIFY(m_server.url("/").toString().startsWith(more["server_url"].toString()));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(m_boxes.isEmpty());
}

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
    QVERIFY(base.mkdir("Docs"));
    for (int i = 1; i <= taken; ++i)
        QVERIFY(base.mkdir(QString("Docs-%1").arg(i)));
    auto dialog = makeDialog(m_repo);
    m_answers = {answer};
    clickOk(dialog.get());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith(
                     QString("The folder \"%1\" already exists.").arg(base.filePath("Docs"))),
             qPrintable(m_boxes[0]));
    QVERIFY(m_boxes[0].contains("Click No to sync with a new folder instead"));
    if (folder.isEmpty()) {
        QVERIFY(m_daemon.calls.empty());
        QCOMPARE(dialog->result(), 0);
        return;
    }
    QCOMPARE(m_daemon.calls.size(), size_t(1));
    QVERIFY(m_daemon.calls[0].clone);
    QCOMPARE(m_daemon.calls[0].options.folder, base.filePath(folder));
    QVERIFY(QFileInfo(base.filePath(folder)).isDir());
}

void DownloadRepoDialogTest::noAlternativeFolderLeft()
{
    QDir base(m_base);
    QVERIFY(base.mkdir("Docs"));
    for (int i = 1; i <= 18; ++i)
        QVERIFY(base.mkdir(QString("Docs-%1").arg(i)));
    auto dialog = makeDialog(m_repo);
    m_answers = {"No"};
    clickOk(dialog.get());
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1], QString("Unable to find an alternative folder name"));
    QVERIFY(m_daemon.calls.empty());
    QVERIFY(!base.exists("Docs-19"));
}

void DownloadRepoDialogTest::conflicts()
{
    QDir base(m_base);
    {
        QFile file(base.filePath("Docs"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto dialog = makeDialog(m_repo);
    clickOk(dialog.get());
    QCOMPARE(m_boxes, QStringList{QString("Conflicting with existing file \"%1\", please choose "
                                          "a different folder.")
                                          .arg(base.filePath("Docs"))});
    QVERIFY(m_daemon.calls.empty());

    // Another library's folder.
    QVERIFY(QFile::remove(base.filePath("Docs")));
    QVERIFY(base.mkdir("Docs"));
    m_listed.repos.push_back({"other", "Other", base.filePath("Docs")});
    m_boxes.clear();
    auto second = makeDialog(m_repo);
    clickOk(second.get());
    QCOMPARE(m_boxes, QStringList{"Conflicting with existing library \"Other\", please choose a "
                                  "different folder."});
    QVERIFY(m_daemon.calls.empty());
}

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
    QCOMPARE(dialog->folderName(), folder);
    QVERIFY(!dialog->nameNoteLabel()->isHidden());
    QVERIFY(dialog->nameNoteLabel()->text().contains(QString("\"%1\"").arg(folder)));
    // Shown as typed, markup and all.
    QCOMPARE(dialog->nameNoteLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->findChild<QLabel *>("mRepoName")->textFormat(), Qt::PlainText);
    clickOk(dialog.get());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QCOMPARE(m_daemon.calls.size(), size_t(1));
    // Into the exact, safe folder; the library keeps its name.
    QVERIFY(m_daemon.calls[0].clone);
    QCOMPARE(m_daemon.calls[0].options.folder, QDir(m_base).filePath(folder));
    QVERIFY(isPathInsideFolder(m_base, m_daemon.calls[0].options.folder));
    QCOMPARE(m_daemon.calls[0].options.repoName, name);
}

void DownloadRepoDialogTest::modeSwitch()
{
    auto dialog = makeDialog(m_repo);
    QVERIFY(dialog->switchModeLabel()->text().contains("sync with an existing folder"));
    QVERIFY(dialog->switchModeLabel()->text().contains("color:#00E6E3"));
    dialog->switchMode();
    QCOMPARE(dialog->directoryEdit()->text(), QDir(m_base).filePath("Docs"));
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync with this existing folder:"));
    QVERIFY(dialog->switchModeLabel()->text().contains("create a new sync folder"));
    QVERIFY(dialog->mergeWithExisting());

    // The folder itself must exist.
    clickOk(dialog.get());
    QCOMPARE(m_boxes, QStringList{"The folder does not exist"});
    QVERIFY(QDir(m_base).mkdir("Docs"));
    m_boxes.clear();
    clickOk(dialog.get());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_daemon.calls.size(), size_t(1));
    QVERIFY(m_daemon.calls[0].clone);
    QCOMPARE(m_daemon.calls[0].options.folder, QDir(m_base).filePath("Docs"));

    auto back = makeDialog(m_repo);
    back->switchMode();
    back->switchMode();
    QCOMPARE(back->directoryEdit()->text(), m_base);
    QCOMPARE(back->operationLabel()->text(), QString("Sync this library to:"));
    QVERIFY(!back->mergeWithExisting());
}

void DownloadRepoDialogTest::passwordRow()
{
    auto plain = makeDialog(m_repo);
    QVERIFY(plain->passwordEdit()->isHidden());
    QCOMPARE(plain->minimumHeight(), 250);
    QCOMPARE(plain->maximumHeight(), 250);

    ServerRepo encrypted = m_repo;
    encrypted.encrypted = true;
    auto remembered = makeDialog(encrypted, "secret");
    QVERIFY(!remembered->passwordEdit()->isHidden());
    QCOMPARE(remembered->passwordEdit()->text(), QString("secret"));
    QVERIFY(remembered->passwordEdit()->isReadOnly());
    QCOMPARE(remembered->maximumHeight(), 300);
    clickOk(remembered.get());
    QCOMPARE(m_daemon.calls.size(), size_t(1));
    QCOMPARE(m_daemon.calls[0].options.password, QString("secret"));

    auto blank = makeDialog(encrypted);
    QVERIFY(!blank->passwordEdit()->isReadOnly());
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
    QCOMPARE(dialog->windowTitle(), QString("Sync folder \"/reports/2024\""));
    QCOMPARE(dialog->operationLabel()->text(), QString("Sync this folder to:"));
    QCOMPARE(dialog->directoryEdit()->placeholderText(), QString("Sync this folder to:"));
}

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
    m_base = top.filePath("BASE");
    Account restricted = m_account;
    restricted.serverInfo.disableSyncWithAnyFolder = true;
    DownloadRepoCollaborators with;
    with.daemon = &m_daemon;
    with.repos = &m_repos;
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
        QCOMPARE(m_daemon.calls.size(), size_t(1));
    } else {
        QCOMPARE(m_boxes, QStringList{"Your organization disables putting a library outside "
                                      "Tindervale folder."});
        QVERIFY(m_daemon.calls.empty());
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
    QVERIFY(m_daemon.calls.empty());
    QVERIFY(dialog->okButton()->isEnabled());

    m_answers = {"Yes"};
    clickOk(dialog.get());
    QCOMPARE(m_daemon.calls.size(), size_t(1));
}

void DownloadRepoDialogTest::daemonRefusal()
{
    m_daemon.refusal = "Worktree conflicts existing repo";
    auto dialog = makeDialog(m_repo);
    clickOk(dialog.get());
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QString("Failed to add download task:\n The path \"%1\" conflicts with "
                                 "an existing library")
                                 .arg(m_base));
    QVERIFY(dialog->okButton()->isEnabled());
    QCOMPARE(dialog->result(), 0);

    m_daemon.refusal = "Incorrect password";
    m_boxes.clear();
    dialog->okButton()->click();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QString("Failed to add download task:\n Incorrect password"));
}

void DownloadRepoDialogTest::requestFailure()
{
    Account wrong = m_account;
    wrong.token = "not-a-token";
    DownloadRepoCollaborators with;
    with.daemon = &m_daemon;
    with.baseFolder = m_base;
    DownloadRepoDialog dialog(wrong, m_repo, QString(), with);
    clickOk(&dialog);
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Failed to get repo download information:\n"),
             qPrintable(m_boxes[0]));
    QVERIFY(m_daemon.calls.empty());
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.directoryEdit()->isEnabled());
}

void DownloadRepoDialogTest::cancelWhileRequesting()
{
    m_server.addFault({{"path", "download-info/"}, {"delay", 1}});
    auto dialog = makeDialog(m_repo);
    dialog->show();
    dialog->okButton()->click();
    QVERIFY(!dialog->okButton()->isEnabled());
    dialog->reject();
    QTest::qWait(2000);
    QVERIFY(m_daemon.calls.empty());
    QVERIFY(m_boxes.isEmpty());
    m_server.clearFaults();
}

void DownloadRepoDialogTest::resyncStartsByItself()
{
    QDir base(m_base);
    QVERIFY(base.mkdir("Old Docs"));
    auto dialog = makeDialog(m_repo);
    dialog->setMergeWithExisting(base.filePath("Old Docs") + "/");
    dialog->setResyncMode();
    QVERIFY(!dialog->okButton()->isEnabled());
    QVERIFY(!dialog->directoryEdit()->isEnabled());
    QCOMPARE(dialog->directoryEdit()->text(), base.filePath("Old Docs"));
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon.calls.size(), size_t(1), 10000);
    QVERIFY(m_daemon.calls[0].clone);
    QCOMPARE(m_daemon.calls[0].options.folder, base.filePath("Old Docs"));
    QVERIFY(m_boxes.isEmpty());
}

// A resync unsyncs the old library in this step: it runs only once the
// user accepted, and a refusal drops the download.
void DownloadRepoDialogTest::stepBeforeTheDownloadDecides()
{
    for (const bool proceed : {false, true}) {
        m_daemon.calls.clear();
        auto dialog = makeDialog(m_repo);
        int steps = 0;
        dialog->setBeforeDownload([&](std::function<void(bool)> answer) {
            ++steps;
            QVERIFY(m_daemon.calls.empty());
            answer(proceed);
        });
        QCOMPARE(steps, 0);
        dialog->okButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(steps, 1, 10000);
        QTRY_COMPARE(dialog->result(), int(proceed ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(m_daemon.calls.size(), size_t(proceed ? 1 : 0));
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
    QCOMPARE(changed, name != safe);
}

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
