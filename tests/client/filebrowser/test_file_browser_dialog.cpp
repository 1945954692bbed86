// The file browser window against the test server: moving through folders
// and the history, listings from the cache (each account's own), the
// signed-out and error pages, late answers for a folder the user has left,
// search and a listing behind its hits, opening files, the library
// password, dropped files, the upload button and the Tab order.
#include "data-manager-notify.h"
#include "file-browser-progress-dialog.h"
#include "file-browser-search-model.h"
#include "file-browser-search-view.h"
#include "file-download-task.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "set-repo-password-dialog.h"

#include "browser-fixture.h"
#include "focus-chain.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QUrlQuery>

#include <utility>

using tvtest::waitForPage;

namespace {

const QString kListing = QStringLiteral("^/api2/repos/[^/]+/dir/$");
const QString kSearch = QStringLiteral("^/api2/search/$");

// The names as the view shows them, top to bottom.
QStringList names(const QAbstractItemView *view)
{
    QStringList result;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        result.append(view->model()->index(row, 0).data().toString());
    return result;
}

LumvDirent entryNamed(const FileTableModel *model, const QString &name)
{
    for (const LumvDirent &dirent : model->dirents())
        if (dirent.name == name)
            return dirent;
    return LumvDirent();
}

// The path bar as text: buttons in brackets, labels as they are.
QString navigator(FileBrowserDialog *window)
{
    QStringList parts;
    auto *bar = window->findChild<QToolBar *>("topBar");
    for (QObject *child : bar->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isHidden())
            continue;
        if (auto *button = qobject_cast<QPushButton *>(widget))
            parts.append("[" + button->text() + "]");
        else if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty())
            parts.append(label->text());
    }
    return parts.join(' ');
}

QPushButton *navigatorButton(FileBrowserDialog *window, const QString &text)
{
    for (auto *button : window->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QString dialogQueryItem(const QJsonValue &request, const QString &name)
{
    return QUrlQuery(request.toObject()["raw_query"].toString())
            .queryItemValue(name, QUrl::FullyDecoded);
}

// Drops local files on the window's page stack as a file manager does.
void dropLocalFiles(FileBrowserDialog *window, const QStringList &paths)
{
    auto *stack = window->findChild<QStackedWidget *>();
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stack, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stack, &drop);
}

} // namespace

class FileBrowserDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void navigationAndHistory();
    void navigatorOfAPath_data();
    void navigatorOfAPath();
    void navigatorShowsNamesAsWritten();
    void failurePages_data();
    void failurePages();
    void lateAnswerForALeftFolderIsNotShown();
    void answersReachOnlyTheAskingAccount();
    void listingsAndPasswordsAreKeptPerAccount();
    void signedOutAccountShowsTheSignedOutPage();
    void searchWaitsForThreeCharactersAndAPause();
    void staleSearchAnswersAreDropped();
    void refreshUnderSearchResultsKeepsThem();
    void failedRefreshUnderSearchResults_data();
    void failedRefreshUnderSearchResults();
    void signedOutPageGivesWayToTheNextListing_data();
    void signedOutPageGivesWayToTheNextListing();
    void openSyncedFile();
    void openCachedAndDownloadingFiles();
    void passwordBeforeTheFirstListing();
    void copyEditedWhileThePasswordIsAskedIsOpened();
    void dropsFromTwoFolders();
    void droppedFileOverAListedNameAsks();
    void uploadButtonFollowsTheFolder();
    void tabReachesEveryControlByName();

private:
    tvtest::BrowserFixture m_fx;
};

void FileBrowserDialogTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    const QJsonObject files{{"docs/a.txt", "YQ=="},       {"docs/sub/b.txt", "Yg=="},
                            {"top.txt", "dA=="},          {"report-one.txt", "MQ=="},
                            {"report-two.txt", "Mg=="},   {"slow.txt", "cw=="},
                            {"locked/deep/c.txt", "Yw=="}};
    QVERIFY(m_fx.start(files));
}

void FileBrowserDialogTest::cleanupTestCase()
{
    m_fx.stop();
}

void FileBrowserDialogTest::init()
{
    m_fx.beginTest();
}

void FileBrowserDialogTest::cleanup()
{
    m_fx.endTest();
}

void FileBrowserDialogTest::navigationAndHistory()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(names(window->tableView()), (QStringList{"docs", "locked", "report-one.txt",
                                                      "report-two.txt", "slow.txt", "top.txt"}));
    QCOMPARE(window->detailsText(), QString("6 items"));
    QCOMPARE(navigator(window.get()), QString("Reports"));
    auto *back = window->findChild<QToolButton *>("backwardButton");
    auto *forward = window->findChild<QToolButton *>("forwardButton");
    QVERIFY(!back->isEnabled() && !forward->isEnabled());

    // Into a folder by a double click, and one deeper.
    window->onDirentClicked(entryNamed(window->tableModel(), "docs"));
    QCOMPARE(window->currentPath(), QString("/docs"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(names(window->tableView()), (QStringList{"sub", "a.txt"}));
    QVERIFY(back->isEnabled() && !forward->isEnabled());
    window->onDirentClicked(entryNamed(window->tableModel(), "sub"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(names(window->tableView()), QStringList{"b.txt"});
    QCOMPARE(m_fx.requestCount(kListing), 3);

    // Back twice and forward once: every folder from the cache, no request.
    window->goBackward();
    QCOMPARE(window->currentPath(), QString("/docs"));
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    QCOMPARE(names(window->tableView()), (QStringList{"sub", "a.txt"}));
    window->goBackward();
    QCOMPARE(window->currentPath(), QString("/"));
    QVERIFY(!back->isEnabled() && forward->isEnabled());
    window->goForward();
    QCOMPARE(window->currentPath(), QString("/docs"));
    QCOMPARE(names(window->tableView()), (QStringList{"sub", "a.txt"}));
    QCOMPARE(m_fx.requestCount(kListing), 3);

    // A jump after Back empties the forward history.
    QVERIFY(forward->isEnabled());
    navigatorButton(window.get(), "Reports")->click();
    QCOMPARE(window->currentPath(), QString("/"));
    QVERIFY(!forward->isEnabled());
    // Home at the top does nothing; the refresh button asks the server.
    window->goHome();
    QCOMPARE(window->currentPath(), QString("/"));
    window->findChild<QToolButton *>("refreshButton")->click();
    QCOMPARE(window->currentPage(), FileBrowserDialog::LoadingPage);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(m_fx.requestCount(kListing), 4);
}

void FileBrowserDialogTest::navigatorOfAPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("target");
    // clang-format off
    QTest::newRow("trailing slash") << "/docs/sub/" << "[Reports] [docs] sub" << "docs"    << "/docs/";
    QTest::newRow("no slash")       << "/docs/sub"  << "[Reports] [docs] sub" << "Reports" << "/";
    QTest::newRow("one level")      << "/docs/"     << "[Reports] docs"       << "Reports" << "/";
    // clang-format on
}

void FileBrowserDialogTest::navigatorOfAPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(QString, click);
    QFETCH(QString, target);
    auto window = m_fx.open(path);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    // Separators are pictures: only the names and buttons show here.
    QCOMPARE(navigator(window.get()), expected);
    navigatorButton(window.get(), click)->click();
    QCOMPARE(window->currentPath(), target);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
}

// Library and folder names from the server are shown as they are
// written, markup included.
void FileBrowserDialogTest::navigatorShowsNamesAsWritten()
{
    ServerRepo library;
    library.id = m_fx.addRepo({{"<i>f/a.txt", "YQ=="}}, QJsonObject());
    library.name = "<b>Team</b>";
    for (const QString &path : {QString("/"), QString("/<i>f/")}) {
        auto window = m_fx.open(path, library);
        QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
        QStringList plain;
        for (QLabel *label : window->findChild<QToolBar *>("topBar")->findChildren<QLabel *>())
            if (!label->text().isEmpty() && label->textFormat() == Qt::PlainText)
                plain.append(label->text());
        QCOMPARE(plain, QStringList{path == "/" ? "<b>Team</b>" : "<i>f"});
    }
}

void FileBrowserDialogTest::failurePages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("page");
    QTest::newRow("401") << 401 << int(FileBrowserDialog::LogoutPage);
    QTest::newRow("500") << 500 << int(FileBrowserDialog::FailedPage);
    QTest::newRow("404") << 404 << int(FileBrowserDialog::FailedPage);
}

void FileBrowserDialogTest::failurePages()
{
    QFETCH(int, status);
    QFETCH(int, page);
    m_fx.server.addFault({{"path", kListing}, {"status", status}});
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::Page(page)));
    // No count under a page that shows no folder.
    QCOMPARE(window->detailsText(), QString());
    // Nothing was cached: the retry link asks again and shows the folder.
    QList<LumvDirent> cached;
    bool readonly;
    QVERIFY(!m_fx.data->getDirentsFromCache(m_fx.ann, m_fx.repoId, "/", &cached, &readonly));
    if (page == FileBrowserDialog::FailedPage) {
        auto *label = window->findChild<QLabel *>("LoadingFailedText");
        QVERIFY(label->text().contains("retry"));
        emit label->linkActivated("#");
    } else {
        window->onRefresh();
    }
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
}

void FileBrowserDialogTest::lateAnswerForALeftFolderIsNotShown()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    m_fx.server.addFault({{"path", kListing}, {"query", "p=%2Fdocs"}, {"delay", 1}});
    QSignalSpy listed(m_fx.data.get(), &DataManager::direntsListed);
    window->onDirentClicked(entryNamed(window->tableModel(), "docs"));
    QCOMPARE(window->currentPage(), FileBrowserDialog::LoadingPage);
    // Back to the top (cached) before the folder's answer came.
    window->goBackward();
    QCOMPARE(window->currentPath(), QString("/"));
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    const QStringList top = names(window->tableView());
    QVERIFY(listed.wait(15000));
    QCOMPARE(listed.first().at(2).toString(), QString("/docs"));
    QCOMPARE(window->currentPath(), QString("/"));
    QCOMPARE(names(window->tableView()), top);
    // Its listing is cached for the way back.
    window->goForward();
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    QCOMPARE(names(window->tableView()), (QStringList{"sub", "a.txt"}));
}

void FileBrowserDialogTest::answersReachOnlyTheAskingAccount()
{
    const QString bobToken = m_fx.server.addUser("bob@example.test")["api_token"].toString();
    const Account bob(m_fx.server.url("/"), "bob@example.test", bobToken);
    m_fx.env.store->saveAccount(bob);
    // Bob may not read Ann's library: his window fails, hers lists.
    auto bobs = m_fx.open("/", {}, bob);
    QVERIFY(waitForPage(bobs.get(), FileBrowserDialog::FailedPage));
    auto anns = m_fx.open("/");
    QVERIFY(waitForPage(anns.get(), FileBrowserDialog::TablePage));
    anns->forceRefresh();
    QVERIFY(waitForPage(anns.get(), FileBrowserDialog::TablePage));
    QCOMPARE(bobs->currentPage(), FileBrowserDialog::FailedPage);
    QCOMPARE(bobs->tableModel()->rowCount(), 0);
    m_fx.env.store->removeAccount(bob);
}

// Two accounts of one server browsing one library never see each other's
// listing, permission or password.
void FileBrowserDialogTest::listingsAndPasswordsAreKeptPerAccount()
{
    const QString bobToken = m_fx.server.addUser("bob@example.test")["api_token"].toString();
    const Account bob(m_fx.server.url("/"), "bob@example.test", bobToken);
    ServerRepo shared;
    shared.id = m_fx.addRepo({{"s.txt", "cw=="}}, QJsonObject());
    shared.name = "Shared";
    m_fx.server.control("POST", "/_test/repos/" + shared.id + "/shares",
                        QJsonObject{{"email", "bob@example.test"}, {"permission", "r"}});

    auto anns = m_fx.open("/", shared);
    QVERIFY(waitForPage(anns.get(), FileBrowserDialog::TablePage));
    QVERIFY(!anns->currentReadonly());
    const int listings = m_fx.requestCount(kListing);
    // Bob's window asks the server for his own listing, which is read-only.
    auto bobs = m_fx.open("/", shared, bob);
    QVERIFY(waitForPage(bobs.get(), FileBrowserDialog::TablePage));
    QCOMPARE(m_fx.requestCount(kListing), listings + 1);
    QVERIFY(bobs->currentReadonly());
    QCOMPARE(names(bobs->tableView()), QStringList{"s.txt"});
    // Ann's cached listing is still hers.
    anns->enterPath("/");
    QCOMPARE(anns->currentPage(), FileBrowserDialog::TablePage);
    QVERIFY(!anns->currentReadonly());
    QCOMPARE(m_fx.requestCount(kListing), listings + 1);

    // The password Ann gave opens the library for her only.
    ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    m_fx.server.control("POST", "/_test/repos/" + vault.id + "/shares",
                        QJsonObject{{"email", "bob@example.test"}, {"permission", "rw"}});
    m_fx.answerDialog = [](QDialog *dialog) {
        return tvtest::giveRepoPassword(dialog, "pw-123456");
    };
    auto annsVault = m_fx.open("/", vault);
    QVERIFY(waitForPage(annsVault.get(), FileBrowserDialog::TablePage));
    QStringList asked;
    m_fx.answerDialog = [&asked](QDialog *dialog) {
        asked.append(dialog->metaObject()->className());
        dialog->reject();
        return int(QDialog::Rejected);
    };
    auto bobsVault = m_fx.open("/", vault, bob);
    QSignalSpy closing(bobsVault.get(), &FileBrowserDialog::aboutToClose);
    QVERIFY(closing.count() == 1 || closing.wait(5000));
    QCOMPARE(asked, QStringList{"SetRepoPasswordDialog"});
    QVERIFY(annsVault->isVisible());
}

void FileBrowserDialogTest::signedOutAccountShowsTheSignedOutPage()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    // Another account is current; this window's own account signs out.
    const Account other(m_fx.server.url("/"), "carl@example.test", "token-carl");
    m_fx.env.store->saveAccount(other);
    m_fx.env.store->clearAccountToken(m_fx.ann);
    QVERIFY(m_fx.env.store->currentAccount().isValid());
    window->onRefresh();
    QCOMPARE(window->currentPage(), FileBrowserDialog::LogoutPage);
    QCOMPARE(m_fx.requestCount(kListing), 1);
    m_fx.env.store->removeAccount(other);
    m_fx.env.store->saveAccount(m_fx.ann);
    window->onRefresh();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
}

void FileBrowserDialogTest::searchWaitsForThreeCharactersAndAPause()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    window->searchBar()->setText("re");
    QTest::qWait(450);
    QCOMPARE(m_fx.requestCount(kSearch), 0);
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);

    // Each change restarts the pause: the search starts 300 ms after the
    // last one (coarse timers may fire a few per cent early).
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    window->searchBar()->setText("rep");
    QTest::qWait(100);
    QElapsedTimer sinceLast;
    sinceLast.start();
    window->searchBar()->setText("repo");
    QVERIFY(QTest::qWaitFor([&] { return window->currentPage() != FileBrowserDialog::TablePage; },
                            15000));
    QVERIFY2(sinceLast.elapsed() >= 280, qPrintable(QString::number(sinceLast.elapsed())));
    QVERIFY(sinceFirst.elapsed() >= 380);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    const QJsonArray searches = m_fx.server.requests(kSearch);
    QCOMPARE(searches.size(), 1);
    QCOMPARE(dialogQueryItem(searches[0], "q"), QString("repo"));
    QCOMPARE(dialogQueryItem(searches[0], "search_repo"), m_fx.repoId);
    QCOMPARE(dialogQueryItem(searches[0], "per_page"), QString("10000"));
    QCOMPARE(names(window->searchView()), (QStringList{"report-one.txt", "report-two.txt"}));
    QCOMPARE(window->detailsText(), QString("2 items"));

    // "Show in folder" of a hit shows its folder and empties the field.
    window->searchBar()->setText("b.txt");
    emit window->searchBar()->returnPressed();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    FileBrowserSearchView *view = window->searchView();
    QCOMPARE(names(view), QStringList{"b.txt"});

    // A double click opens the hit through the window's opener.
    view->onItemDoubleClicked(view->model()->index(0, 0));
    QCOMPARE(m_fx.openedHits, QStringList{m_fx.repoId + ":/docs/sub/b.txt"});
    view->selectRow(0);
    QMenu *menu = view->prepareContextMenu(view->visualRect(view->model()->index(0, 0)).center());
    QVERIFY(menu);
    QSignalSpy cleared(view, &FileBrowserSearchView::clearSearchBar);
    view->showInFolderAction()->trigger();
    view->finishContextMenu();
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(window->currentPath(), QString("/docs/sub/"));
    QVERIFY(window->searchBar()->text().isEmpty());
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(names(window->tableView()), QStringList{"b.txt"});

    // Enter searches at once, and only searches.
    m_fx.server.clearLog();
    window->searchBar()->setText("two");
    QTest::keyClick(window->searchBar(), Qt::Key_Return);
    QCOMPARE(window->currentPath(), QString("/docs/sub/"));
    QCOMPARE(window->currentPage(), FileBrowserDialog::LoadingPage);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    QCOMPARE(names(window->searchView()), QStringList{"report-two.txt"});
    QTest::qWait(400);
    QCOMPARE(m_fx.requestCount(kSearch), 1);
}

void FileBrowserDialogTest::staleSearchAnswersAreDropped()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    // The first search answers late, after the second one.
    m_fx.server.addFault({{"path", kSearch}, {"query", "q=report-one"}, {"delay", 1}});
    window->searchBar()->setText("report-one");
    emit window->searchBar()->returnPressed();
    window->searchBar()->setText("report-two");
    emit window->searchBar()->returnPressed();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    QTest::qWait(1500);
    QCOMPARE(names(window->searchView()), QStringList{"report-two.txt"});

    // A field emptied while a search is out shows the folder, and stays so.
    m_fx.server.addFault({{"path", kSearch}, {"delay", 1}});
    window->searchBar()->setText("report");
    emit window->searchBar()->returnPressed();
    QCOMPARE(window->currentPage(), FileBrowserDialog::LoadingPage);
    window->searchBar()->clear();
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    QTest::qWait(1500);
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
}

// A listing asked for while search hits are shown (an account's new
// information, an upload's end) comes in behind them.
void FileBrowserDialogTest::refreshUnderSearchResultsKeepsThem()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    window->searchBar()->setText("report");
    emit window->searchBar()->returnPressed();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));

    QSignalSpy listed(m_fx.data.get(), &DataManager::direntsListed);
    m_fx.server.addFault({{"path", kListing}, {"delay", 1}});
    emit m_fx.env.store->accountInfoUpdated(m_fx.ann);
    QCOMPARE(window->currentPage(), FileBrowserDialog::SearchPage);
    QVERIFY(listed.wait(15000));
    QCOMPARE(window->currentPage(), FileBrowserDialog::SearchPage);
    QCOMPARE(names(window->searchView()), (QStringList{"report-one.txt", "report-two.txt"}));
    QCOMPARE(window->detailsText(), QString("2 items"));

    // Cleared, the field shows the folder listed meanwhile.
    window->searchBar()->clear();
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    QCOMPARE(window->detailsText(), QString("6 items"));
}

void FileBrowserDialogTest::failedRefreshUnderSearchResults_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("underHits"); // the page while the field holds the search
    QTest::addColumn<int>("cleared"); // the page once the field is emptied
    QTest::newRow("500: hits stay, then the failure")
            << 500 << int(FileBrowserDialog::SearchPage) << int(FileBrowserDialog::FailedPage);
    QTest::newRow("401: signed out at once")
            << 401 << int(FileBrowserDialog::LogoutPage) << int(FileBrowserDialog::LogoutPage);
}

// A listing that fails behind search hits is not lost: the field emptied
// shows its failure, not the rows listed before it; the retry lists the
// folder again and offers the upload button again.
void FileBrowserDialogTest::failedRefreshUnderSearchResults()
{
    QFETCH(int, status);
    QFETCH(int, underHits);
    QFETCH(int, cleared);
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    auto *upload = window->findChild<QToolButton *>("uploadButton");
    QVERIFY(upload->isEnabled());
    window->searchBar()->setText("report");
    emit window->searchBar()->returnPressed();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));

    QSignalSpy failed(m_fx.data.get(), &DataManager::direntsListFailed);
    m_fx.server.addFault({{"path", kListing}, {"status", status}});
    emit m_fx.env.store->accountInfoUpdated(m_fx.ann);
    QVERIFY(failed.wait(15000));
    QCOMPARE(int(window->currentPage()), underHits);
    QVERIFY(!upload->isEnabled());

    window->searchBar()->clear();
    QCOMPARE(int(window->currentPage()), cleared);
    QCOMPARE(window->detailsText(), QString());
    QVERIFY(!upload->isEnabled());

    window->onRefresh();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(window->detailsText(), QString("6 items"));
    QVERIFY(upload->isEnabled());
}

void FileBrowserDialogTest::signedOutPageGivesWayToTheNextListing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("listing refused behind search hits") << "listing";
    QTest::newRow("refresh without a token") << "refresh";
    QTest::newRow("download refused") << "download";
    QTest::newRow("upload refused") << "upload";
}

// Every way to the signed-out page makes it the folder's own page: the
// upload button goes, and the next listing that succeeds replaces it, also
// while the field holds a search.
void FileBrowserDialogTest::signedOutPageGivesWayToTheNextListing()
{
    QFETCH(QString, path);
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    auto *upload = window->findChild<QToolButton *>("uploadButton");
    QVERIFY(upload->isEnabled());
    window->searchBar()->setText("report");
    emit window->searchBar()->returnPressed();
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));

    QTemporaryDir local;
    const Account other(m_fx.server.url("/"), "carl@example.test", "token-carl");
    bool signedOut = false;
    // Signed in again before the next listing, or when a check failed.
    auto signIn = [&] {
        if (!std::exchange(signedOut, false))
            return;
        m_fx.env.store->removeAccount(other);
        m_fx.env.store->saveAccount(m_fx.ann);
    };
    const auto signInAtTheEnd = qScopeGuard(signIn);
    if (path == "listing") {
        m_fx.server.addFault({{"path", kListing}, {"status", 401}});
        emit m_fx.env.store->accountInfoUpdated(m_fx.ann);
    } else if (path == "refresh") {
        m_fx.env.store->saveAccount(other);
        m_fx.env.store->clearAccountToken(m_fx.ann);
        signedOut = true;
        window->onRefresh();
    } else if (path == "download") {
        QFile::remove(DataManager::getLocalCacheFilePath(m_fx.repoId, "/slow.txt"));
        m_fx.server.addFault({{"path", "/file/$"}, {"status", 401}});
        window->onDirentClicked(entryNamed(window->tableModel(), "slow.txt"));
    } else {
        QFile file(local.filePath("new.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_fx.server.addFault({{"path", "upload-link/$"}, {"status", 401}});
        QTest::ignoreMessage(QtWarningMsg, "failed to upload new.txt");
        window->uploadFile(file.fileName(), "new.txt", false);
    }
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::LogoutPage));
    QVERIFY(!upload->isEnabled());

    m_fx.server.clearFaults();
    signIn();
    QSignalSpy listed(m_fx.data.get(), &DataManager::direntsListed);
    emit m_fx.env.store->accountInfoUpdated(m_fx.ann);
    QVERIFY(listed.wait(15000));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(window->detailsText(), QString("6 items"));
    QVERIFY(upload->isEnabled());
}

void FileBrowserDialogTest::openSyncedFile()
{
    QTemporaryDir worktree;
    QVERIFY(QDir(worktree.path()).mkpath("docs"));
    QFile file(worktree.filePath("docs/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_fx.daemon = std::make_unique<tvtest::TableDaemonService>();
    QVERIFY(m_fx.daemon->connected());
    m_fx.daemon->tables.addLibrary({m_fx.repoId, "Reports", worktree.path()});

    auto window = m_fx.open("/docs/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    m_fx.server.clearLog();
    // The daemon is asked without waiting: a wait cursor meanwhile.
    window->onDirentClicked(entryNamed(window->tableModel(), "a.txt"));
    QCOMPARE(window->cursor().shape(), Qt::WaitCursor);
    QTRY_COMPARE(m_fx.opened, QStringList{worktree.filePath("docs/a.txt")});
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    // Never the cache, never a download.
    QCOMPARE(m_fx.requestCount("/file/$"), 0);

    // A synced library without the file says so.
    QFile::remove(worktree.filePath("docs/a.txt"));
    window->onDirentClicked(entryNamed(window->tableModel(), "a.txt"));
    QTRY_COMPARE(m_fx.boxes, QStringList{"File \"a.txt\" haven't been synced"});
    QCOMPARE(m_fx.opened.size(), 1);

    // A daemon that does not answer in time: the server's copy instead.
    m_fx.daemon->tables.hold("lumivar_get_repo");
    m_fx.daemon->service()->setTimeLimits(300, 1000);
    QFile again(worktree.filePath("docs/a.txt"));
    QVERIFY(again.open(QIODevice::WriteOnly));
    again.close();
    window->onDirentClicked(entryNamed(window->tableModel(), "a.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.opened.size(), 2, 15000);
    QCOMPARE(m_fx.opened.last(), DataManager::getLocalCacheFilePath(m_fx.repoId, "/docs/a.txt"));
    m_fx.daemon->tables.release();
}

void FileBrowserDialogTest::openCachedAndDownloadingFiles()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QSignalSpy watch(window.get(), &FileBrowserDialog::watchCachedFileRequested);
    QSignalSpy recorded(m_fx.data.get(), &DataManager::cachedFileRecorded);
    const QString cachePath = DataManager::getLocalCacheFilePath(m_fx.repoId, "/top.txt");

    // Not cached: downloaded into the cache, then opened.
    window->onDirentClicked(entryNamed(window->tableModel(), "top.txt"));
    QVERIFY(QTest::qWaitFor([&] { return !m_fx.opened.isEmpty(); }, 15000));
    QCOMPARE(m_fx.opened, QStringList{cachePath});
    QVERIFY(recorded.wait(15000) || recorded.count() == 1);

    // Cached and still the server's version: opened without a download,
    // and watched for the user's edits.
    m_fx.server.clearLog();
    window->onDirentClicked(entryNamed(window->tableModel(), "top.txt"));
    QCOMPARE(m_fx.opened, (QStringList{cachePath, cachePath}));
    QCOMPARE(watch.count(), 1);
    QCOMPARE(watch.first().at(2).toString(), QString("/top.txt"));
    QCOMPARE(m_fx.requestCount("/file/$"), 0);

    // A locked file's copy opens read-only; the first listing after the
    // unlock makes it writable again.
    auto setLock = [&](bool lock) {
        QSignalSpy locked(m_fx.data.get(), &DataManager::lockFileSuccess);
        m_fx.data->lockFile(m_fx.ann, m_fx.repoId, "/top.txt", lock);
        QVERIFY(locked.wait(15000));
        window->forceRefresh();
        QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    };
    setLock(true);
    QVERIFY(entryNamed(window->tableModel(), "top.txt").is_locked);
    window->onDirentClicked(entryNamed(window->tableModel(), "top.txt"));
    QCOMPARE(m_fx.opened.size(), 3);
    QVERIFY(!(QFileInfo(cachePath).permissions() & QFileDevice::WriteOwner));
    setLock(false);
    QVERIFY(QFileInfo(cachePath).permissions() & QFileDevice::WriteOwner);
    m_fx.opened.clear();
    m_fx.server.clearLog();

    // A file being downloaded is not asked for again.
    m_fx.server.addFault({{"path", "/file/$"}, {"query", "slow"}, {"delay", 1}});
    window->onDirentClicked(entryNamed(window->tableModel(), "slow.txt"));
    window->onDirentClicked(entryNamed(window->tableModel(), "slow.txt"));
    QVERIFY(m_fx.transfers->getDownloadTask(m_fx.repoId, "/slow.txt"));
    QVERIFY(QTest::qWaitFor([&] { return m_fx.opened.size() == 1; }, 15000));
    QTest::qWait(200);
    QCOMPARE(m_fx.opened.size(), 1);
    QCOMPARE(m_fx.requestCount("/file/$"), 1);
}

void FileBrowserDialogTest::passwordBeforeTheFirstListing()
{
    const ServerRepo locked = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!locked.id.isEmpty());

    // Cancelled: the window closes without listing.
    QStringList asked;
    m_fx.answerDialog = [&asked](QDialog *dialog) {
        asked.append(dialog->metaObject()->className());
        dialog->reject();
        return int(QDialog::Rejected);
    };
    {
        auto window = m_fx.open("/", locked);
        QSignalSpy closing(window.get(), &FileBrowserDialog::aboutToClose);
        QVERIFY(closing.wait(5000) || closing.count() == 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(asked, QStringList{"SetRepoPasswordDialog"});
    }
    QCOMPARE(m_fx.requestCount(kListing), 0);

    // Given: the server checks it, the data manager keeps it, then the
    // listing follows.
    m_fx.answerDialog = [](QDialog *dialog) {
        return tvtest::giveRepoPassword(dialog, "pw-123456");
    };
    auto window = m_fx.open("/", locked);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(names(window->tableView()), QStringList{"secret.txt"});
    QCOMPARE(m_fx.data->repoPassword(m_fx.ann, locked.id), QString("pw-123456"));
    const QJsonArray log = m_fx.server.log();
    QStringList order;
    for (const QJsonValue &request : log)
        order.append(request.toObject()["path"].toString());
    QCOMPARE(order,
             (QStringList{"/api2/repos/" + locked.id + "/", "/api2/repos/" + locked.id + "/dir/"}));
    // Remembered: a second window asks no more.
    m_fx.answerDialog = nullptr;
    auto second = m_fx.open("/", locked);
    QVERIFY(waitForPage(second.get(), FileBrowserDialog::TablePage));
    QVERIFY(second->isVisible());
}

// The server of an encrypted library asks for its password again when a
// file whose cached copy is older is opened. The user saves the copy
// meanwhile: once the password is given, the edit is opened, not
// downloaded over.
void FileBrowserDialogTest::copyEditedWhileThePasswordIsAskedIsOpened()
{
    const ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    const QString local = DataManager::getLocalCacheFilePath(vault.id, "/secret.txt");
    QVERIFY(m_fx.cacheOlderVersion(vault.id, "/secret.txt", "older"));
    QStringList asked;
    bool editWhenAsked = false;
    m_fx.answerDialog = [&asked, &editWhenAsked, local](QDialog *dialog) {
        asked.append(dialog->metaObject()->className());
        if (editWhenAsked && !tvtest::saveEdit(local, "mine"))
            qWarning("the copy could not be saved");
        return tvtest::giveRepoPassword(dialog, "pw-123456");
    };
    auto window = m_fx.open("/", vault);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QCOMPARE(asked, QStringList{"SetRepoPasswordDialog"});

    m_fx.server.addFault({{"path", "^/api2/repos/" + vault.id + "/file/$"}, {"status", 400}});
    editWhenAsked = true;
    window->onDirentClicked(entryNamed(window->tableModel(), "secret.txt"));
    QVERIFY(QTest::qWaitFor([&] { return !m_fx.opened.isEmpty(); }, 15000));
    QCOMPARE(asked, (QStringList{"SetRepoPasswordDialog", "SetRepoPasswordDialog"}));
    QCOMPARE(m_fx.opened, QStringList{local});
    QCOMPARE(tvtest::fileContent(local), QByteArray("mine"));
    QCOMPARE(m_fx.requestCount("/file/$"), 1);
    QCOMPARE(m_fx.boxes, QStringList());
}

void FileBrowserDialogTest::dropsFromTwoFolders()
{
    QTemporaryDir local;
    QDir(local.path()).mkpath("one");
    QDir(local.path()).mkpath("two");
    QDir(local.path()).mkpath("folder");
    const QStringList paths{local.filePath("one/x.txt"), local.filePath("one/y.txt"),
                            local.filePath("two/z.txt"), local.filePath("folder")};
    for (const QString &path : paths.mid(0, 3)) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("xyz");
    }
    auto window = m_fx.open("/docs/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    auto listings = [this] {
        int count = 0;
        for (const QJsonValue &request : m_fx.server.requests(kListing))
            count += request.toObject()["method"].toString() == "GET";
        return count;
    };
    const int listed = listings();
    auto *stack = window->findChild<QStackedWidget *>();

    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    urls.append(QUrl("https://example.test/not-local"));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stack, &enter);
    QVERIFY(enter.isAccepted());
    QTest::ignoreMessage(QtWarningMsg, qPrintable("upload multiple files: ignore file " + paths[2]
                                                  + " because it's not in the same directory"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stack, &drop);
    // The folder alone, the files of the first file's folder together,
    // each followed by a progress window.
    QCOMPARE(window->findChildren<FileBrowserProgressDialog *>().size(), 2);
    // Their rows come without a new listing: the folder first, new files last.
    QTRY_COMPARE_WITH_TIMEOUT(names(window->tableView()),
                              (QStringList{"folder", "sub", "a.txt", "x.txt", "y.txt"}), 15000);
    QCOMPARE(entryNamed(window->tableModel(), "x.txt").size, qint64(3));
    QCOMPARE(window->detailsText(), QString("5 items"));
    QCOMPARE(listings(), listed);
    QVERIFY(m_fx.boxes.isEmpty());
}

// A single file dropped over a listed name is asked about as one chosen
// from the menu is: Cancel (here, any box rejected) uploads nothing.
void FileBrowserDialogTest::droppedFileOverAListedNameAsks()
{
    QTemporaryDir local;
    const QString path = local.filePath("a.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    auto window = m_fx.open("/docs/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));

    dropLocalFiles(window.get(), {path});
    QCOMPARE(m_fx.boxes, QStringList{"File a.txt already exists.<br/>Do you like to overwrite "
                                     "it?<br/><small>(Choose No to upload using an alternative "
                                     "name).</small>"});
    QCOMPARE(window->findChildren<FileBrowserProgressDialog *>().size(), 0);
}

// The upload button is offered exactly where the listed folder may be
// written, whatever the library's flag said when the window opened.
void FileBrowserDialogTest::uploadButtonFollowsTheFolder()
{
    ServerRepo library;
    library.id = m_fx.addRepo({{"ro/x.txt", "eA=="}, {"rw/y.txt", "eQ=="}}, QJsonObject());
    library.name = "Mixed";
    m_fx.server.control("PUT", "/_test/repos/" + library.id + "/folder-perms",
                        QJsonObject{{"user_perms", QJsonArray{QJsonObject{{"path", "/ro"},
                                                                          {"permission", "r"}}}}});

    auto window = m_fx.open("/", library);
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    auto *upload = window->findChild<QToolButton *>("uploadButton");
    QVERIFY(upload->isEnabled());
    window->onDirentClicked(entryNamed(window->tableModel(), "ro"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QVERIFY(window->currentReadonly());
    QVERIFY(!upload->isEnabled());
    QCOMPARE(upload->toolTip(),
             QString("You don't have permission to upload files to this library"));
    // Back from the cache: writable again.
    window->goBackward();
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    QVERIFY(upload->isEnabled());
    QCOMPARE(upload->toolTip(), QString("Upload files"));

    // Opened as a read-only library, on a folder the listing says is
    // writable.
    ServerRepo flagged = library;
    flagged.readonly = true;
    auto second
            = std::make_unique<FileBrowserDialog>(m_fx.ann, flagged, "/rw/", m_fx.collaborators());
    second->show();
    auto *secondUpload = second->findChild<QToolButton *>("uploadButton");
    QVERIFY(!secondUpload->isEnabled());
    QVERIFY(waitForPage(second.get(), FileBrowserDialog::TablePage));
    QVERIFY(secondUpload->isEnabled());
}

// Tab goes through the window's controls in reading order, each by the
// name a screen reader says.
void FileBrowserDialogTest::tabReachesEveryControlByName()
{
    auto window = m_fx.open("/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    window->onDirentClicked(entryNamed(window->tableModel(), "docs"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    window->onDirentClicked(entryNamed(window->tableModel(), "sub"));
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    // Back to /docs: both history buttons in use.
    window->goBackward();
    QCOMPARE(window->currentPage(), FileBrowserDialog::TablePage);
    // The path bar shows its new buttons at its next layout.
    QTRY_VERIFY(navigatorButton(window.get(), "Reports")->isVisible());
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QTRY_COMPARE(QApplication::activeWindow(), window.get());

    QCOMPARE(tvtest::tabChain(window.get(), window->findChild<QToolButton *>("backwardButton")),
             (QStringList{"Back", "Forward", "Home", "Reports", "Search files", "Files",
                          "Upload files", "Refresh"}));
}

QTEST_MAIN(FileBrowserDialogTest)
#include "test_file_browser_dialog.moc"
