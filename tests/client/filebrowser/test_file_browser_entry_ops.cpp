// The file browser window's operations on entries against the test server:
// the name rules of new folders and renames, uploads over a listed name and
// their failures, save as (server names kept inside the chosen folder),
// paste and its clipboard by menu and keyboard, syncing a sub-folder, the
// cached copy of a file, failures shown in the asking window, names shown
// as written, and the window's keyboard reach.
#include "file-browser-progress-dialog.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "progress-dialog-fakes.h"

#include "browser-fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using tvtest::waitForPage;

namespace {

const QString kOpsListing = QStringLiteral("^/api2/repos/[^/]+/dir/$");

QStringList opsNames(const FileTableModel *list)
{
    QStringList result;
    for (const LumvDirent &dirent : list->dirents())
        result.append(dirent.name);
    return result;
}

// Pointers to the listed rows named `wanted`, as the file table hands them.
QList<const LumvDirent *> rowsNamed(const FileTableModel *list, const QStringList &wanted)
{
    QList<const LumvDirent *> rows;
    for (const LumvDirent &dirent : list->dirents())
        if (wanted.contains(dirent.name))
            rows.append(&dirent);
    return rows;
}

LumvDirent opsEntryNamed(const FileTableModel *list, const QString &name)
{
    for (const LumvDirent &dirent : list->dirents())
        if (dirent.name == name)
            return dirent;
    return LumvDirent();
}

// Listings asked of the server (creating a folder posts to the same path).
int listingCount(tvtest::TestServer &server)
{
    int count = 0;
    for (const QJsonValue &request : server.requests(kOpsListing))
        count += request.toObject()["method"].toString() == "GET";
    return count;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Ends a file dialog as if `path` had been chosen (empty: cancelled).
int chooseInFileDialog(QDialog *dialog, const QString &path)
{
    auto *files = qobject_cast<QFileDialog *>(dialog);
    if (!files || path.isEmpty()) {
        dialog->reject();
        return QDialog::Rejected;
    }
    files->selectFile(path);
    dialog->done(QDialog::Accepted);
    return QDialog::Accepted;
}

} // namespace

class FileBrowserEntryOpsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newNameRules_data();
    void newNameRules();
    void uploadOverAListedName_data();
    void uploadOverAListedName();
    void uploadFailures();
    void saveAsKeepsTheOldFileUntilTheDownloadSucceeded();
    void savingSeveralAsksForEachExistingFile();
    void savingSeveralKeepsServerNamesInsideTheFolder();
    void listingWhileTheSaveAsDialogIsOpen();
    void pasteRulesAndTheClipboard();
    void syncSubfolderThroughTheDaemon();
    void localVersion();
    void lockAndRemoveResults();
    void failuresShowInTheAskingWindowOnly();
    void copyAndPasteByKeyboard();
    void namesInBoxesAreShownAsWritten();
    void everyControlIsNamedAndReachedByTab();

private:
    // Boxes are answered in turn by the text of a button ("Yes", "No",
    // "Cancel"); without an answer they are rejected.
    void answerBoxes(const QStringList &answers);
    // A library of `files` of its own, so that a test's changes stay in it.
    ServerRepo newLibrary(const QJsonObject &files);
    std::unique_ptr<FileBrowserDialog> openListed(const QString &path, const ServerRepo &library);

    tvtest::BrowserFixture m_fx;
    QStringList m_answers;
    // The window each box was shown over, and how its text was taken, in
    // turn.
    QList<QWidget *> m_boxParents;
    QList<Qt::TextFormat> m_boxFormats;
    QTemporaryDir m_local;
};

void FileBrowserEntryOpsTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_fx.start(QJsonObject{{"top.txt", "dA=="}}));
}

void FileBrowserEntryOpsTest::cleanupTestCase()
{
    m_fx.stop();
}

void FileBrowserEntryOpsTest::init()
{
    m_fx.beginTest();
    answerBoxes({});
}

void FileBrowserEntryOpsTest::cleanup()
{
    m_fx.endTest();
}

void FileBrowserEntryOpsTest::answerBoxes(const QStringList &answers)
{
    m_answers = answers;
    m_boxParents.clear();
    m_boxFormats.clear();
    setModalRunner([this](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return m_fx.answerDialog ? m_fx.answerDialog(dialog) : (dialog->reject(), 0);
        m_fx.boxes.append(box->text());
        m_boxParents.append(box->parentWidget());
        m_boxFormats.append(box->textFormat());
        const QString answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
        for (QAbstractButton *button : box->buttons()) {
            if (!answer.isEmpty() && button->text().remove('&') == answer) {
                button->click();
                return box->result();
            }
        }
        box->reject();
        return int(QDialog::Rejected);
    });
}

ServerRepo FileBrowserEntryOpsTest::newLibrary(const QJsonObject &files)
{
    ServerRepo library;
    library.id = m_fx.addRepo(files, QJsonObject());
    library.name = "Work";
    return library;
}

std::unique_ptr<FileBrowserDialog> FileBrowserEntryOpsTest::openListed(const QString &path,
                                                                       const ServerRepo &library)
{
    auto window = m_fx.open(path, library);
    if (!waitForPage(window.get(), FileBrowserDialog::TablePage))
        return nullptr;
    return window;
}

void FileBrowserEntryOpsTest::newNameRules_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("rows");

    const QStringList before{"sub", "a.txt"};
    QTest::newRow("folder trimmed")
            << false << "  new one " << QString() << QStringList{"new one", "sub", "a.txt"};
    QTest::newRow("folder other case")
            << false << "A.TXT" << QString() << QStringList{"A.TXT", "sub", "a.txt"};
    QTest::newRow("folder with slash") << false << "x/y"
                                       << "Invalid folder name!" << before;
    QTest::newRow("folder taken by a file") << false << "a.txt"
                                            << "The name \"a.txt\" is already taken." << before;
    QTest::newRow("folder blank") << false << "   " << QString() << before;
    QTest::newRow("rename") << true << " b.txt " << QString() << QStringList{"sub", "b.txt"};
    QTest::newRow("rename to itself") << true << "a.txt" << QString() << before;
    QTest::newRow("rename to blanks") << true << "  " << QString() << before;
    QTest::newRow("rename with slash") << true << "sub/a.txt"
                                       << "Invalid file name!" << before;
    QTest::newRow("rename to a listed name") << true << "sub"
                                             << "The name \"sub\" is already taken." << before;
}

void FileBrowserEntryOpsTest::newNameRules()
{
    QFETCH(bool, rename);
    QFETCH(QString, typed);
    QFETCH(QString, box);
    QFETCH(QStringList, rows);
    const ServerRepo library = newLibrary(QJsonObject{{"docs/a.txt", "YQ=="}, {"docs/sub/b", ""}});
    auto window = openListed("/docs", library);
    QVERIFY(window);
    QString title, label, proposed;
    m_fx.answerDialog = [&](QDialog *dialog) {
        auto *prompt = qobject_cast<QInputDialog *>(dialog);
        title = prompt->windowTitle();
        label = prompt->labelText();
        proposed = prompt->textValue();
        prompt->setTextValue(typed);
        prompt->accept();
        return prompt->result();
    };
    const int listings = listingCount(m_fx.server);
    // Asked for by the file table, as its menu or key does.
    if (rename)
        emit window->tableView()->direntRename(opsEntryNamed(window->tableModel(), "a.txt"));
    else
        window->onMkdirButtonClicked();

    if (rename)
        QCOMPARE((QStringList{title, label, proposed}),
                 (QStringList{"Rename", "Rename a.txt to", "a.txt"}));
    else
        QCOMPARE((QStringList{title, label, proposed}),
                 (QStringList{"Create a folder", "Folder name", ""}));
    QCOMPARE(m_fx.boxes, box.isEmpty() ? QStringList() : QStringList{box});
    // The row changes with the server's answer, without a new listing.
    const bool changed = rows != QStringList({"sub", "a.txt"});
    QTRY_COMPARE(opsNames(window->tableModel()), rows);
    if (!changed)
        QTest::qWait(200);
    const int changes = m_fx.server.requests("^/api2/repos/[^/]+/(dir|file)/$").size()
                        - listingCount(m_fx.server);
    QCOMPARE(changes, changed ? 1 : 0);
    QCOMPARE(listingCount(m_fx.server), listings);
}

void FileBrowserEntryOpsTest::uploadOverAListedName_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("link");
    QTest::newRow("cancel") << "Cancel" << QString();
    QTest::newRow("no: a new file") << "No"
                                    << "upload-link";
    QTest::newRow("yes: a new version") << "Yes"
                                        << "update-link";
}

void FileBrowserEntryOpsTest::uploadOverAListedName()
{
    QFETCH(QString, answer);
    QFETCH(QString, link);
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "YQ=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString local = m_local.filePath("upload/a.txt");
    QVERIFY(writeFile(local, "new"));
    answerBoxes({answer});
    // Counted before the upload starts: asking the server for its log runs
    // an event loop, in which a quick upload can finish and list again.
    const int listings = listingCount(m_fx.server);

    window->uploadOrUpdateMutipleFile({local});
    QCOMPARE(m_fx.boxes, QStringList{"File a.txt already exists.<br/>Do you like to overwrite "
                                     "it?<br/><small>(Choose No to upload using an alternative "
                                     "name).</small>"});
    const auto progress = window->findChildren<FileBrowserProgressDialog *>();
    QCOMPARE(progress.size(), link.isEmpty() ? 0 : 1);
    if (link.isEmpty())
        return;
    QVERIFY(progress.first()->isVisible());
    // A name that is listed lists the folder again once the upload is done.
    QTRY_COMPARE_WITH_TIMEOUT(listingCount(m_fx.server), listings + 1, 15000);
    QCOMPARE(m_fx.requestCount("^/api2/repos/[^/]+/" + link + "/$"), 1);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(window->tableModel()->rowCount(), answer == "No" ? 2 : 1);

    // Several files are never asked about.
    m_fx.boxes.clear();
    QVERIFY(writeFile(m_local.filePath("upload/b.txt"), "b"));
    const int uploads = m_fx.requestCount("^/api2/repos/[^/]+/upload-link/$");
    window->uploadOrUpdateMutipleFile({local, m_local.filePath("upload/b.txt")});
    QVERIFY(m_fx.boxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.requestCount("^/api2/repos/[^/]+/upload-link/$"), uploads + 1,
                              15000);
}

void FileBrowserEntryOpsTest::uploadFailures()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "YQ=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString local = m_local.filePath("failing/new.txt");
    QVERIFY(writeFile(local, "new"));

    // A cancelled upload says nothing.
    m_fx.server.addFault({{"path", "upload-link/$"}, {"delay", 1}});
    window->uploadFile(local, "new.txt", false);
    QPointer<FileBrowserProgressDialog> progress = window->findChild<FileBrowserProgressDialog *>();
    QVERIFY(progress);
    progress->cancel();
    QTRY_VERIFY(!progress);
    QTest::qWait(50);
    QVERIFY(m_fx.boxes.isEmpty());
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    m_fx.server.clearFaults();

    // 401: the reason, then the signed-out page.
    m_fx.server.addFault({{"path", "upload-link/$"}, {"status", 401}});
    QTest::ignoreMessage(QtWarningMsg, "failed to upload new.txt");
    window->uploadFile(local, "new.txt", false);
    QTRY_COMPARE_WITH_TIMEOUT(
            m_fx.boxes, QStringList{"Failed to upload file new.txt: Authorization expired"}, 15000);
    QCOMPARE(window->currentPage(), FileBrowserDialog::LogoutPage);
}

void FileBrowserEntryOpsTest::saveAsKeepsTheOldFileUntilTheDownloadSucceeded()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "c2VydmVy"}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString target = m_local.filePath("saved/mine.txt");
    QVERIFY(writeFile(target, "precious"));
    m_fx.answerDialog = [&](QDialog *dialog) {
        return chooseInFileDialog(dialog, target);
    };

    // The download fails: the chosen file is left as it was.
    m_fx.server.addFault({{"path", "^/files/"}, {"status", 500}});
    window->onDirentSaveAs(rowsNamed(window->tableModel(), {"a.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes.size(), 1, 15000);
    QVERIFY2(m_fx.boxes.first().startsWith("Failed to download file: "),
             qPrintable(m_fx.boxes.first()));
    QCOMPARE(readFile(target), QByteArray("precious"));

    // It succeeds: the file is replaced whole.
    m_fx.server.clearFaults();
    m_fx.boxes.clear();
    window->onDirentSaveAs(rowsNamed(window->tableModel(), {"a.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(target), QByteArray("server"), 15000);
    QVERIFY(m_fx.boxes.isEmpty());
    QVERIFY(m_fx.opened.isEmpty());

    // A cancelled dialog saves nothing.
    m_fx.answerDialog = [](QDialog *dialog) {
        return chooseInFileDialog(dialog, QString());
    };
    const int downloads = m_fx.requestCount("^/api2/repos/[^/]+/file/$");
    window->onDirentSaveAs(rowsNamed(window->tableModel(), {"a.txt"}));
    QCOMPARE(m_fx.requestCount("^/api2/repos/[^/]+/file/$"), downloads);
}

void FileBrowserEntryOpsTest::savingSeveralAsksForEachExistingFile()
{
    const ServerRepo library
            = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"b.txt", "Qg=="}, {"c.txt", "Qw=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString folder = m_local.filePath("several");
    QVERIFY(writeFile(folder + "/b.txt", "mine b"));
    QVERIFY(writeFile(folder + "/c.txt", "mine c"));
    m_fx.answerDialog = [&](QDialog *dialog) {
        return chooseInFileDialog(dialog, folder);
    };
    answerBoxes({"No", "Yes"});

    window->onDirentSaveAs(rowsNamed(window->tableModel(), {"a.txt", "b.txt", "c.txt"}));
    QCOMPARE(m_fx.boxes, (QStringList{"Do you want to overwrite the existing file \"b.txt\"?",
                                      "Do you want to overwrite the existing file \"c.txt\"?"}));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/c.txt"), QByteArray("C"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/a.txt"), QByteArray("A"), 15000);
    QCOMPARE(readFile(folder + "/b.txt"), QByteArray("mine b"));
}

// Names the server listed are joined below the chosen folder only when
// they name a file right in it: one that would leave it, or go below it,
// is refused with a box and downloads nothing.
void FileBrowserEntryOpsTest::savingSeveralKeepsServerNamesInsideTheFolder()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"x.txt", "WA=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString folder = m_local.filePath("inside/chosen");
    QVERIFY(QDir().mkpath(folder));
    m_fx.answerDialog = [&](QDialog *dialog) {
        return chooseInFileDialog(dialog, folder);
    };
    QList<LumvDirent> entries{opsEntryNamed(window->tableModel(), "a.txt")};
    for (const char *name : {"../x.txt", "..", "sub/x.txt", "..\\x.txt"})
        entries.append(LumvDirent::file(name, 1));
    QList<const LumvDirent *> rows;
    for (const LumvDirent &entry : std::as_const(entries))
        rows.append(&entry);

    window->onDirentSaveAs(rows);
    // Whatever was queued saves into the chosen folder.
    QList<FileDownloadTask *> tasks = m_fx.transfers->pendingTasks();
    if (m_fx.transfers->currentTask())
        tasks.prepend(m_fx.transfers->currentTask());
    QStringList targets;
    for (FileDownloadTask *task : std::as_const(tasks))
        targets.append(QFileInfo(task->localFilePath()).absoluteFilePath());
    QCOMPARE(targets, QStringList{QDir(folder).filePath("a.txt")});
    QCOMPARE(m_fx.boxes.size(), 4);
    QCOMPARE(m_fx.boxes.first(),
             QString("Unable to save \"../x.txt\": the name does not name a file in the chosen "
                     "folder"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/a.txt"), QByteArray("A"), 15000);
    QTest::qWait(200);
    QCOMPARE(QDir(m_local.filePath("inside")).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a.txt"});
}

void FileBrowserEntryOpsTest::listingWhileTheSaveAsDialogIsOpen()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"b.txt", "Qg=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const QString folder = m_local.filePath("during");
    QDir().mkpath(folder);
    // A folder made here gives the table rows of its own, no longer shared
    // with the cached listing.
    window->onDirectoryCreateSuccess("/made here");
    QCOMPARE(opsNames(window->tableModel()), (QStringList{"made here", "a.txt", "b.txt"}));
    // While the folder dialog is open the folder is listed anew: the rows
    // the table handed over are gone by the time the dialog closes.
    m_fx.answerDialog = [&](QDialog *dialog) {
        const int listings = listingCount(m_fx.server);
        window->forceRefresh();
        if (!QTest::qWaitFor(
                    [&] {
                        return window->currentPage() == FileBrowserDialog::TablePage
                               && listingCount(m_fx.server) > listings;
                    },
                    15000))
            qWarning("no new listing");
        return chooseInFileDialog(dialog, folder);
    };
    window->onDirentSaveAs(rowsNamed(window->tableModel(), {"a.txt", "b.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/a.txt"), QByteArray("A"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/b.txt"), QByteArray("B"), 15000);
}

void FileBrowserEntryOpsTest::pasteRulesAndTheClipboard()
{
    const ServerRepo library = newLibrary(
            QJsonObject{{"docs/sub/x.txt", "eA=="}, {"docs/subway/y.txt", "eQ=="}, {"z.txt", ""}});
    auto source = openListed("/docs", library);
    QVERIFY(source);
    source->setFilesToBePasted(true, {{"sub", 1}});
    QVERIFY(FileBrowserDialog::hasFilesToBePasted());

    // Same folder, and a folder into itself; a name that only begins like
    // the folder's is another folder.
    source->onGetDirentsPaste();
    source->enterPath("/docs/sub/");
    QVERIFY(waitForPage(source.get(), FileBrowserDialog::TablePage));
    source->onGetDirentsPaste();
    QCOMPARE(m_fx.boxes, (QStringList{"Cannot paste files from the same folder",
                                      "Cannot paste the folder to its subfolder"}));

    // A copy into another folder keeps the clipboard.
    source->enterPath("/docs/subway");
    QVERIFY(waitForPage(source.get(), FileBrowserDialog::TablePage));
    source->onGetDirentsPaste();
    QTRY_COMPARE_WITH_TIMEOUT(opsNames(source->tableModel()), (QStringList{"sub", "y.txt"}), 15000);
    QCOMPARE(m_fx.boxes.size(), 2);
    QVERIFY(FileBrowserDialog::hasFilesToBePasted());

    // A move empties it; the source window lists its folder again at once,
    // this one on a timer, without holding the event loop.
    source->enterPath("/docs");
    QVERIFY(waitForPage(source.get(), FileBrowserDialog::TablePage));
    source->setFilesToBePasted(false, {{"subway", 1}});
    bool found = false;
    auto withFinder = m_fx.collaborators();
    withFinder.findWindow
            = [&](const Account &account, const QString &repoId) -> FileBrowserDialog * {
        found = account == m_fx.ann && repoId == library.id;
        return source.get();
    };
    auto mover = std::make_unique<FileBrowserDialog>(m_fx.ann, library, "/", withFinder);
    mover->show();
    QVERIFY(waitForPage(mover.get(), FileBrowserDialog::TablePage));
    QSignalSpy moved(m_fx.data.get(), &DataManager::moveDirentsSuccess);
    mover->onGetDirentsPaste();
    QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, 15000);
    QVERIFY(found);
    QVERIFY(!FileBrowserDialog::hasFilesToBePasted());
    QTRY_COMPARE_WITH_TIMEOUT(opsNames(mover->tableModel()),
                              (QStringList{"docs", "subway", "z.txt"}), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(opsNames(source->tableModel()), QStringList{"sub"}, 15000);
    QCOMPARE(m_fx.boxes.size(), 2);

    // The pause before this window's new listing holds nothing up.
    QElapsedTimer clock;
    clock.start();
    mover->onDirentsMoveSuccess();
    QVERIFY(clock.elapsed() < FileBrowserDialog::kRefreshAfterMoveMs);
    QCOMPARE(mover->currentPage(), FileBrowserDialog::TablePage);
    QVERIFY(waitForPage(mover.get(), FileBrowserDialog::LoadingPage, 2000)
            || listingCount(m_fx.server) > 0);
}

void FileBrowserEntryOpsTest::syncSubfolderThroughTheDaemon()
{
    const ServerRepo library = newLibrary(QJsonObject{{"photos/p.png", "cA=="}});
    auto with = m_fx.collaborators();
    QStringList calls;
    bool goAhead = true;
    with.syncLibrary
            = [&](const Account &, const ServerRepo &repo, const QString &password, QWidget *) {
                  calls.append("sync " + repo.name + " password=" + password);
                  return goAhead;
              };
    with.recordSyncedSubfolder = [&](const ServerRepo &repo) {
        calls.append("record " + repo.name + " " + repo.parentPath);
    };
    FileBrowserDialog window(m_fx.ann, library, "/", with);
    window.show();
    QVERIFY(waitForPage(&window, FileBrowserDialog::TablePage));

    // Not synced here: the download-library dialog, then the record.
    window.onGetSyncSubdirectory("photos");
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 15000);
    QCOMPARE(calls, (QStringList{"sync photos password=", "record photos /photos"}));

    // An encrypted library's remembered password goes along; a dialog not
    // accepted records nothing.
    calls.clear();
    goAhead = false;
    m_fx.data->setRepoPasswordSet(m_fx.ann, library.id, "pw-123456");
    ServerRepo encrypted;
    encrypted.id = "sub-of-encrypted";
    encrypted.name = "Secret";
    encrypted.encrypted = true;
    window.onCreateSubrepoSuccess(encrypted);
    QTRY_COMPARE(calls, QStringList{"sync Secret password=pw-123456"});

    // Synced already, the daemon says: recorded without a dialog.
    calls.clear();
    m_fx.daemon = std::make_unique<tvtest::TableDaemonService>();
    QVERIFY(m_fx.daemon->connected());
    m_fx.daemon->tables.addLibrary({encrypted.id, "Secret", "/home/ann/Secret"});
    auto synced = m_fx.collaborators();
    synced.recordSyncedSubfolder = with.recordSyncedSubfolder;
    synced.syncLibrary = with.syncLibrary;
    FileBrowserDialog again(m_fx.ann, library, "/", synced);
    again.onCreateSubrepoSuccess(encrypted);
    QTRY_COMPARE(calls, QStringList{"record Secret "});
}

void FileBrowserEntryOpsTest::localVersion()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "QQ=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const LumvDirent a = opsEntryNamed(window->tableModel(), "a.txt");
    const QString copy = DataManager::getLocalCacheFilePath(library.id, "/a.txt");
    QVERIFY(writeFile(copy, "edited"));
    QSignalSpy unwatched(window.get(), &FileBrowserDialog::unwatchRequested);

    // An edited copy: asked first; No keeps it.
    answerBoxes({"No"});
    window->onDeleteLocalVersion(a);
    QCOMPARE(m_fx.boxes.size(), 1);
    QVERIFY(m_fx.boxes.first().contains("has changes that are not on the server"));
    QVERIFY(QFileInfo::exists(copy));
    QCOMPARE(unwatched.count(), 0);

    // Saving the copy: to a new file, not over an existing one.
    const QString saved = m_local.filePath("local/a copy.txt");
    QDir().mkpath(QFileInfo(saved).path());
    m_fx.answerDialog = [&](QDialog *dialog) {
        return chooseInFileDialog(dialog, saved);
    };
    m_fx.boxes.clear();
    window->onLocalVersionSaveAs(a);
    QCOMPARE(readFile(saved), QByteArray("edited"));
    QVERIFY(QFile(saved).open(QIODevice::ReadOnly));
    QVERIFY(writeFile(saved, "other"));
    window->onLocalVersionSaveAs(a);
    QCOMPARE(readFile(saved), QByteArray("other"));
    QCOMPARE(m_fx.boxes.size(), 1);
    QVERIFY(m_fx.boxes.first().contains("already exists"));

    // A copy as it was downloaded goes without a question.
    m_fx.boxes.clear();
    QVERIFY(m_fx.fileCache.saveCachedFileId(library.id, "/a.txt", m_fx.ann.getSignature(),
                                            "file-id", "commit-id", copy));
    window->onDeleteLocalVersion(a);
    QVERIFY(m_fx.boxes.isEmpty());
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(unwatched.count(), 1);

    // Nothing left to save: it says so.
    window->onLocalVersionSaveAs(a);
    QCOMPARE(m_fx.boxes, QStringList{"File \"a.txt\" has no local version to save"});
}

void FileBrowserEntryOpsTest::lockAndRemoveResults()
{
    const ServerRepo library
            = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"b.txt", "Qg=="}, {"d/c.txt", "Qw=="}});
    m_fx.ann.accountInfo.name = "Ann";
    auto window = openListed("/", library);
    m_fx.ann.accountInfo.name.clear();
    QVERIFY(window);

    window->onGetDirentLock(opsEntryNamed(window->tableModel(), "a.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(opsEntryNamed(window->tableModel(), "a.txt").is_locked, 15000);
    LumvDirent a = opsEntryNamed(window->tableModel(), "a.txt");
    QVERIFY(a.locked_by_me);
    QCOMPARE(a.lock_owner, m_fx.ann.username);
    QCOMPARE(a.lock_owner_name, QString("Ann"));
    // Unlocking clears both flags and leaves the owner.
    window->onGetDirentLock(a);
    QTRY_VERIFY_WITH_TIMEOUT(!opsEntryNamed(window->tableModel(), "a.txt").is_locked, 15000);
    a = opsEntryNamed(window->tableModel(), "a.txt");
    QVERIFY(!a.locked_by_me);
    QCOMPARE(a.lock_owner, m_fx.ann.username);

    // Several deleted: the rows go; once the window moved on, nothing changes.
    answerBoxes({"Yes", "Yes"});
    emit window->tableView()->direntRemove(rowsNamed(window->tableModel(), {"a.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(opsNames(window->tableModel()), (QStringList{"d", "b.txt"}), 15000);
    QCOMPARE(window->detailsText(), QString("2 items"));
    QSignalSpy removed(m_fx.data.get(), &DataManager::removeDirentsSuccess);
    window->onGetDirentRemove(rowsNamed(window->tableModel(), {"b.txt"}));
    window->enterPath("/d/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 15000);
    QCOMPARE(opsNames(window->tableModel()), QStringList{"c.txt"});
    QCOMPARE(m_fx.boxes, (QStringList{"Do you really want to delete these items",
                                      "Do you really want to delete these items"}));
}

void FileBrowserEntryOpsTest::failuresShowInTheAskingWindowOnly()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"d/b.txt", "Qg=="}});
    auto one = openListed("/", library);
    auto two = openListed("/", m_fx.repo);
    QVERIFY(one && two);
    // One failure of each kind the window asks for: a rename, a deletion
    // and a move, each shown once, over the window that asked.
    m_fx.server.addFault(
            {{"path", "^/api2/repos/[^/]+/file/$"}, {"method", "POST"}, {"status", 500}});
    m_fx.server.addFault(
            {{"path", "^/api2/repos/[^/]+/file/$"}, {"method", "DELETE"}, {"status", 500}});
    m_fx.server.addFault({{"path", "batch-move-item/$"}, {"status", 500}});
    one->onGetDirentRename(opsEntryNamed(one->tableModel(), "a.txt"), "b.txt");
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes, QStringList{"Rename failed"}, 15000);
    QCOMPARE(m_boxParents, QList<QWidget *>{one.get()});

    m_fx.boxes.clear();
    answerBoxes({"Yes"});
    two->onGetDirentRemove(opsEntryNamed(two->tableModel(), "top.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes.size(), 2, 15000);
    QCOMPARE(m_fx.boxes.last(), QString("Remove failed"));
    QCOMPARE(m_boxParents, (QList<QWidget *>{two.get(), two.get()}));

    m_fx.boxes.clear();
    answerBoxes({});
    one->setFilesToBePasted(false, {{"a.txt", 0}});
    one->enterPath("/d");
    QVERIFY(waitForPage(one.get(), FileBrowserDialog::TablePage));
    one->onGetDirentsPaste();
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes, QStringList{"Move failed"}, 15000);
    QCOMPARE(m_boxParents, QList<QWidget *>{one.get()});
    QTest::qWait(200);
    QCOMPARE(m_fx.boxes.size(), 1);
    QCOMPARE(opsNames(one->tableModel()), QStringList{"b.txt"});
}

// Ctrl+C and Ctrl+V act as the menu's "Copy" and "Paste": in the folder
// the entries came from, the paste is refused at once.
void FileBrowserEntryOpsTest::copyAndPasteByKeyboard()
{
    const ServerRepo library = newLibrary(QJsonObject{{"a.txt", "QQ=="}, {"d/b.txt", "Qg=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    // The other window is made while nothing is to be pasted.
    window->setFilesToBePasted(true, {});
    auto other = openListed("/d", library);
    QVERIFY(other);
    auto activate = [](FileBrowserDialog *shown) {
        shown->activateWindow();
        QApplication::setActiveWindow(shown);
        QTRY_COMPARE(QApplication::activeWindow(), shown);
        shown->tableView()->setFocus();
    };
    activate(window.get());
    FileTableView *table = window->tableView();
    table->selectRow(1);
    QCOMPARE(table->selectedDirent()->name, QString("a.txt"));

    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(FileBrowserDialog::pasteFileNames(), (QMap<QString, int>{{"a.txt", 0}}));
    QVERIFY(FileBrowserDialog::pasteIsCopy());
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_fx.boxes, QStringList{"Cannot paste files from the same folder"});
    QCOMPARE(m_boxParents, QList<QWidget *>{window.get()});

    // In the other window, once it is the active one, the copy goes ahead.
    activate(other.get());
    QTest::keyClick(other->tableView(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(opsNames(other->tableModel()), (QStringList{"a.txt", "b.txt"}),
                              15000);
    QCOMPARE(m_fx.boxes.size(), 1);
}

// A name from the server that holds markup is shown as it is written, in
// questions and in boxes alike.
void FileBrowserEntryOpsTest::namesInBoxesAreShownAsWritten()
{
    const ServerRepo library = newLibrary(QJsonObject{{"<b>x.txt", "QQ=="}});
    auto window = openListed("/", library);
    QVERIFY(window);
    const LumvDirent named = opsEntryNamed(window->tableModel(), "<b>x.txt");
    QCOMPARE(named.name, QString("<b>x.txt"));
    answerBoxes({"No"});
    window->onGetDirentRemove(named);
    window->onLocalVersionSaveAs(named);
    QCOMPARE(m_fx.boxes, (QStringList{"Do you really want to delete file \"<b>x.txt\"?",
                                      "File \"<b>x.txt\" has no local version to save"}));
    QCOMPARE(m_boxFormats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
}

void FileBrowserEntryOpsTest::everyControlIsNamedAndReachedByTab()
{
    // Deep enough for the history buttons and the path bar's buttons.
    const ServerRepo library = newLibrary(QJsonObject{{"a/b/c.txt", "Yw=="}});
    auto window = openListed("/a/", library);
    QVERIFY(window);
    window->onDirentClicked(opsEntryNamed(window->tableModel(), "b"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(window->currentPath(), QString("/a/b"));
    tvtest::FakeUploadTask task;
    FileBrowserProgressDialog progress(&task, window.get());
    progress.show();
    for (QWidget *top : {static_cast<QWidget *>(window.get()), static_cast<QWidget *>(&progress)}) {
        top->raise();
        top->activateWindow();
        QApplication::setActiveWindow(top);
        QTRY_COMPARE(QApplication::activeWindow(), top);
        QList<QWidget *> controls;
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            if (widget->window() != top || !widget->isVisibleTo(top) || !widget->isEnabled()
                || !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            controls.append(widget);
            QVERIFY2(!widget->accessibleName().isEmpty(),
                     qPrintable(QString("%1 %2 has no accessible name")
                                        .arg(widget->metaObject()->className(),
                                             widget->objectName())));
        }
        QVERIFY(!controls.isEmpty());
        // Tab from the first control visits every one.
        controls.first()->setFocus(Qt::TabFocusReason);
        QSet<QWidget *> reached;
        for (int i = 0; i < controls.size() * 2 + 2 && QApplication::focusWidget(); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget *control : std::as_const(controls))
            QVERIFY2(reached.contains(control),
                     qPrintable(QString("%1 \"%2\" is not reached by Tab")
                                        .arg(control->metaObject()->className(),
                                             control->accessibleName())));
    }
}

QTEST_MAIN(FileBrowserEntryOpsTest)
#include "test_file_browser_entry_ops.moc"
