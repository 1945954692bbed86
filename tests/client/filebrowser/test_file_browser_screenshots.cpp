// The file browser window shown in a real X server, against the test
// server: the size it opens at by itself, a folder with every state of a
// row (locks, cached copies, downloads, thumbnails) and its context menu,
// search results, the library password asked before the first listing, and
// the signed-out and error pages.
#include "screenshot.h"

#include "file-browser-manager.h"
#include "file-browser-search-view.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "thumbnail-service.h"

#include "browser-fixture.h"
#include "file-table-fakes.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using tvtest::waitForPage;

class FileBrowserScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensShowingItsColumnsAndPath();
    void folderWithEveryRowState();
    void searchResults();
    void passwordPrompt();
    void failurePages();

private:
    tvtest::BrowserFixture m_fx;
};

void FileBrowserScreenshotsTest::initTestCase()
{
    // The listing under /Projects/ gets files of several types plus the Archive, Slides and Plans
    // folders, which exist only because files sit below them; Plan.docx and Plans both contain the
    // text that searchResults types.
    QVERIFY(m_fx.start({{"Projects/Budget 2027.xlsx", "YQ=="},
                        {"Projects/Plan.docx", "YmJi"},
                        {"Projects/Team photo.jpg", "Y2NjYw=="},
                        {"Projects/Notes.txt", "ZA=="},
                        {"Projects/Archive/old.txt", "ZQ=="},
                        {"Projects/Slides/review.pptx", "Zg=="},
                        {"Projects/Report draft.pdf", "Zw=="},
                        {"Projects/Logo.png", "aA=="},
                        {"Projects/Plans/q1.txt", "aQ=="}}));
}

void FileBrowserScreenshotsTest::cleanupTestCase()
{
    m_fx.stop();
}

void FileBrowserScreenshotsTest::opensShowingItsColumnsAndPath()
{
    // As the user gets it: made and shown by the window registry, at the
    // size it takes by itself.
    FileBrowserManager windows;
    windows.setCollaborators(m_fx.collaborators());
    // The window is never resized here, so the column and path-bar checks below measure the size
    // the window takes by itself.
    FileBrowserDialog *window = windows.openOrActivateDialog(m_fx.ann, m_fx.repo, "/Projects/");
    QVERIFY(waitForPage(window, FileBrowserDialog::TablePage));
    QVERIFY(!tvtest::saveScreenshot(window, "opened").isNull());

    // Name, Last Modified and Size whole and Modifier begun, without
    // scrolling sideways.
    FileTableView *view = window->tableView();
    // Each check compares a column's right edge in viewport coordinates with the viewport width;
    // for example, a column at 380 with size 100 ends at 480 and passes when the viewport is 600
    // wide.
    const QHeaderView *header = view->horizontalHeader();
    const int shownWidth = view->viewport()->width();
    for (int column : {0, 1, 2}) {
        const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
        QVERIFY2(right <= shownWidth, qPrintable(QStringLiteral("column %1 ends at %2 of %3")
                                                         .arg(column)
                                                         .arg(right)
                                                         .arg(shownWidth)));
    }
    // Column 3 only has to begin inside the viewport, so the Modifier column may be cut off on the
    // right.
    QVERIFY(header->sectionViewportPosition(3) < shownWidth);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    // The path bar shows the library and the folder, not a button hiding
    // them.
    auto *home = window->findChild<QPushButton *>("homeButton");
    QVERIFY(home);
    QVERIFY(home->isVisible());
    // Any one visible label reading "Projects" is enough, because the loop ORs over every QLabel
    // in the window.
    bool folderShown = false;
    for (const QLabel *label : window->findChildren<QLabel *>())
        folderShown = folderShown || (label->text() == "Projects" && label->isVisible());
    QVERIFY(folderShown);
}

void FileBrowserScreenshotsTest::folderWithEveryRowState()
{
    ThumbnailService thumbnails;
    // A 50 ms tick lets the service fetch thumbnails soon enough for the spy below to see at least
    // two updates within its 15 s wait.
    thumbnails.setTickInterval(50);
    thumbnails.start();
    QSignalSpy fetched(&thumbnails, &ThumbnailService::thumbnailUpdated);
    tvtest::FakeCacheStatus cache;
    // Three files get three different cache statuses, so more than one cached-copy look shows in
    // the screenshot.
    cache.statuses = {{"Budget 2027.xlsx", 0}, {"Notes.txt", 1}, {"Plan.docx", 2}};
    // The fixture reads these two pointers only while open() builds the window, and they are
    // cleared right after because both objects are locals of this test.
    m_fx.cacheStatus = &cache;
    m_fx.thumbnails = &thumbnails;
    auto window = m_fx.open("/Projects/");
    m_fx.cacheStatus = nullptr;
    m_fx.thumbnails = nullptr;
    // A fixed size keeps the folder screenshot the same from run to run.
    window->resize(780, 480);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));

    FileTableModel *model = window->tableModel();
    // Each matching dirent is copied, changed and written back by name through replaceItem; a name
    // that is not listed changes nothing.
    auto edit = [model](const QString &name, const std::function<void(LumvDirent &)> &change) {
        for (LumvDirent dirent : model->dirents()) {
            if (dirent.name == name) {
                change(dirent);
                model->replaceItem(name, dirent);
            }
        }
    };
    edit("Budget 2027.xlsx", [](LumvDirent &d) { d.is_locked = d.locked_by_me = true; });
    edit("Plan.docx", [](LumvDirent &d) {
        d.is_locked = true;
        d.lock_owner = "bob@example.test";
    });
    edit("Slides", [](LumvDirent &d) { d.readonly = true; });
    // Two downloads that stay out: one under way, one waiting.
    m_fx.server.addFault({{"path", "^/api2/repos/[^/]+/file/$"}, {"delay", 10}});
    FileDownloadTask *running = m_fx.transfers->addDownloadTask(
            m_fx.ann, m_fx.repoId, "/Projects/Report draft.pdf", "/tmp/tv-unused-report", false);
    m_fx.transfers->addDownloadTask(m_fx.ann, m_fx.repoId, "/Projects/Logo.png",
                                    "/tmp/tv-unused-logo", false);
    // The private progress slot is called directly with 45 of 100, so the running download shows
    // partial progress without any bytes arriving.
    QMetaObject::invokeMethod(running, "onFileServerTaskProgressUpdate", Q_ARG(qint64, 45),
                              Q_ARG(qint64, 100));
    // The model reads the transfer state only when asked, so the running and waiting downloads
    // appear only after this call.
    model->updateDownloadInfo();
    window->tableView()->selectRow(3);
    QVERIFY(QTest::qWaitFor([&] { return fetched.size() >= 2; }, 15000));
    QVERIFY(!tvtest::saveScreenshot(window.get(), "folder").isNull());

    // The menu of a file the user locked, whose cached copy is in step.
    FileTableView *view = window->tableView();
    int row = 0;
    // Row numbers in the view follow its own model order, so Plan.docx is found by its display
    // text rather than by its place in dirents().
    while (view->model()->index(row, 0).data().toString() != "Plan.docx")
        ++row;
    view->selectRow(row);
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    // The menu is built for a point in viewport coordinates, and popup needs that point in global
    // coordinates; finishContextMenu runs once the menu has closed.
    QMenu *menu = view->prepareContextMenu(at);
    QVERIFY(menu);
    menu->popup(view->viewport()->mapToGlobal(at));
    QVERIFY(!tvtest::saveScreenshot(menu, "menu").isNull());
    menu->close();
    view->finishContextMenu();

    // Cancelling the downloads and clearing the delay keeps the transfers and the slow responses
    // from reaching later tests.
    m_fx.transfers->cancelAllDownloadTasks();
    m_fx.server.clearFaults();
}

void FileBrowserScreenshotsTest::searchResults()
{
    auto window = m_fx.open("/Projects/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    // Typing in the search bar is what switches the window to the search page; no button is
    // pressed.
    window->searchBar()->setText("pla");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    // Sorting by name gives the search screenshot a fixed row order.
    window->searchView()->sortByColumn(0, Qt::AscendingOrder);
    QVERIFY(!tvtest::saveScreenshot(window.get(), "search").isNull());
}

void FileBrowserScreenshotsTest::passwordPrompt()
{
    // An empty id means the encrypted library could not be made.
    const ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    bool shot = false;
    // The hook gets the password dialog, fills it, saves the shot, then rejects it and returns
    // Rejected, so no listing of the vault follows.
    m_fx.answerDialog = [&shot](QDialog *dialog) {
        dialog->findChild<QLineEdit *>("mPassword")->setText("secret");
        shot = !tvtest::saveScreenshot(dialog, "password").isNull();
        dialog->reject();
        return int(QDialog::Rejected);
    };
    auto window = m_fx.open("/", vault);
    // The shot is taken inside the hook, so the test waits for the flag rather than for a page.
    QVERIFY(QTest::qWaitFor([&shot] { return shot; }, 15000));
    m_fx.answerDialog = nullptr;
}

void FileBrowserScreenshotsTest::failurePages()
{
    m_fx.resetData();
    // A 401 on the folder listing is expected to bring the signed-out page.
    m_fx.server.addFault({{"path", "/dir/$"}, {"status", 401}});
    auto signedOut = m_fx.open("/Projects/");
    QVERIFY(waitForPage(signedOut.get(), FileBrowserDialog::LogoutPage));
    QVERIFY(!tvtest::saveScreenshot(signedOut.get(), "signed-out").isNull());
    // The first window is destroyed before the second one opens.
    signedOut.reset();

    // A 500 on the folder listing is expected to bring the error page instead.
    m_fx.server.addFault({{"path", "/dir/$"}, {"status", 500}});
    auto failed = m_fx.open("/Projects/Slides/");
    QVERIFY(waitForPage(failed.get(), FileBrowserDialog::FailedPage));
    QVERIFY(!tvtest::saveScreenshot(failed.get(), "error").isNull());
    m_fx.server.clearFaults();
}

QTEST_MAIN(FileBrowserScreenshotsTest)
#include "test_file_browser_screenshots.moc"
