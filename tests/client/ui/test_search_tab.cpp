// The search tab: its result rows and their painter alone; typing, pages,
// failures, opening hits and account changes against the test server.
#include "focus-chain.h"
#include "load-more-button.h"
#include "search-bar.h"
#include "search-result-item-delegate.h"
#include "search-result-list-model.h"
#include "search-result-list-view.h"
#include "search-tab.h"
#include "starred-search-fixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Tests the search tab at two levels: SearchResultListModel and SearchResultItemDelegate alone
// with hand-built hits, and a whole SearchTab against the StarredSearchFixture's test server.
// Before each test the server's faults are cleared, ann is signed in, a Docs library is added and
// the libraries are listed. The request log is then emptied, so searchesSent counts only that
// test's calls to the search endpoint. Faults added on that endpoint, either an error status or a
// delay, drive the failure and late-answer paths. hit, hits, rowNames and shownNames build the
// inputs and read back what the model holds.
FileSearchResult hit(const QString &fullpath, bool isDir = false)
{
    FileSearchResult r;
    r.repoId = "r1";
    r.repoName = "Docs";
    QString path = fullpath;
    while (path.endsWith('/'))
        path.chop(1);
    r.name = path.mid(path.lastIndexOf('/') + 1);
    r.fullpath = fullpath;
    r.isDir = isDir;
    return r;
}

// One file hit per path, in the given order.
std::vector<FileSearchResult> hits(const QStringList &paths)
{
    std::vector<FileSearchResult> out;
    for (const QString &path : paths)
        out.push_back(hit(path));
    return out;
}

// The names of the rows, "-" for the placeholder.
QString rowNames(const SearchResultListModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        // index.data() gives the row's display text, which for a hit is the name that hit() cut
        // from its path.
        names.append(model.isPlaceholder(index) ? "-" : index.data().toString());
    }
    return names.join(' ');
}

QStringList shownNames(SearchTab &tab)
{
    QStringList out;
    SearchResultListModel *model = tab.listModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        // The placeholder row yields a result with an empty name, which rowsOfPages checks, so
        // only real hits are collected.
        const FileSearchResult r = model->searchResultFromIndex(model->index(row, 0));
        if (!r.name.isEmpty())
            out.append(r.name);
    }
    return out;
}

} // namespace

class SearchTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_f.stop(); }
    void init();

    void rowsOfPages();
    void setDataAndFolders();
    void locationLine_data();
    void locationLine();
    void placeholderPaintsNothing();

    void typingSearchesAfterThePause();
    void shortTextWhenSentSearchesNothing();
    void typingWithoutPauseWaits();
    void pagesLoadMore();
    void failedFurtherPageShowsFailure();
    void hiddenWhileASearchIsOut_data();
    void hiddenWhileASearchIsOut();
    void hitsOpenThroughTheRepositoryService();
    void answerForAnotherAccountIsDropped();
    void resetAndSignedOut();
    void keyboardReachesEverything();

private:
    // Types `text` into the tab's bar and waits until the answer is shown.
    bool search(SearchTab &tab, const QString &text);
    // Counts the logged requests whose path matches the search endpoint; init clears the log, so
    // the count starts at zero in each test.
    int searchesSent() { return m_f.server.requests("^/api2/search/$").size(); }

    StarredSearchFixture m_f;
    QString m_docs;
};

void SearchTabTest::initTestCase()
{
    QVERIFY(m_f.start());
}

void SearchTabTest::init()
{
    m_f.server.clearFaults();
    QVERIFY(m_f.signIn("ann"));
    // Two files under d/ and one at the top, with Reports as the third argument; searches for
    // "rep" later return Reports as a folder.
    QJsonObject files{{"d/report-1.txt", "YQ=="}, {"d/a.txt", "YQ=="}, {"top-report.txt", "YWJj"}};
    m_docs = m_f.addLibrary("Docs", files, QJsonArray{"Reports"});
    QVERIFY(m_f.listLibraries());
    m_f.server.clearLog();
}

bool SearchTabTest::search(SearchTab &tab, const QString &text)
{
    // The count from before the typing is kept, so an answer already on screen from an earlier
    // search is not taken for the new one.
    const int before = searchesSent();
    // Clearing first makes the typed text replace any earlier text rather than extend it.
    tab.searchBar()->clear();
    QTest::keyClicks(tab.searchBar(), text);
    // Both a new request and a finished page, results or failed, are needed within 15 seconds.
    return QTest::qWaitFor(
            [&] {
                return searchesSent() > before
                       && (tab.currentPage() == SearchTab::ResultsPage
                           || tab.currentPage() == SearchTab::FailedPage);
            },
            15000);
}

void SearchTabTest::rowsOfPages()
{
    SearchResultListModel model;
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.loadMoreIndex().isValid());

    // A further page on an empty model appends and points nowhere.
    QVERIFY(!model.updateSearchResults(hits({"/a"}), true, false).isValid());
    // The trailing "-" is the placeholder, which is always last.
    QCOMPARE(rowNames(model), QString("a -"));

    // A first page replaces everything; more follow.
    QVERIFY(!model.updateSearchResults(hits({"/b", "/c"}), false, true).isValid());
    QCOMPARE(rowNames(model), QString("b c -"));
    // The third argument says more pages follow; the placeholder at row 2 is then the load-more
    // row.
    QCOMPARE(model.loadMoreIndex().row(), 2);

    // A further page drops the old placeholder and answers its first hit.
    const QModelIndex first = model.updateSearchResults(hits({"/d", "/e"}), true, false);
    // b and c keep rows 0 and 1, so the first new hit d takes row 2, where the old placeholder
    // was.
    QCOMPARE(first.row(), 2);
    QCOMPARE(rowNames(model), QString("b c d e -"));
    // With no further pages the placeholder stays but is not a load-more row.
    QVERIFY(!model.loadMoreIndex().isValid());

    // An empty first page leaves the blank placeholder alone.
    model.updateSearchResults({}, false, false);
    QCOMPARE(rowNames(model), QString("-"));
    // The placeholder cannot be selected, and it reads as an empty hit.
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable));
    QVERIFY(model.searchResultFromIndex(model.index(0, 0)).name.isEmpty());
    // Row 5 lies past the single row, so data returns an invalid QVariant instead of failing.
    QVERIFY(!model.data(model.index(5, 0), Qt::DisplayRole).isValid());
}

void SearchTabTest::setDataAndFolders()
{
    SearchResultListModel model;
    // A folder hit whose path lacks the trailing "/" gets it, and the
    // folder icon.
    model.updateSearchResults({hit("/x/Reports", true), hit("/x/a.txt")}, false, false);
    QCOMPARE(model.searchResultFromIndex(model.index(0, 0)).fullpath, QString("/x/Reports/"));
    QCOMPARE(model.searchResultFromIndex(model.index(1, 0)).fullpath, QString("/x/a.txt"));
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex row = model.index(1, 0);
    // Setting the name the row already has returns true but emits no dataChanged; a different name
    // emits it once.
    QVERIFY(model.setData(row, "a.txt", Qt::DisplayRole));
    QCOMPARE(changed.size(), 0);
    QVERIFY(model.setData(row, "b.txt", Qt::DisplayRole));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(row.data().toString(), QString("b.txt"));
    // A row out of range is refused.
    QVERIFY(!model.setData(model.index(7, 0), "c", Qt::DisplayRole));
}

void SearchTabTest::locationLine_data()
{
    // The line is the library name followed by the hit's parent folder: "/a/b/c.txt" gives
    // "Docs/a/b", and the folder "/a/b/" drops its own name to give "Docs/a".
    QTest::addColumn<QString>("fullpath");
    QTest::addColumn<QString>("line");
    QTest::newRow("file in folders") << "/a/b/c.txt"
                                     << "Docs/a/b";
    QTest::newRow("file at the top") << "/c.txt"
                                     << "Docs";
    QTest::newRow("folder") << "/a/b/"
                            << "Docs/a";
    QTest::newRow("folder at the top") << "/x/"
                                       << "Docs";
}

void SearchTabTest::locationLine()
{
    QFETCH(QString, fullpath);
    QFETCH(QString, line);
    QCOMPARE(searchHitLocation(hit(fullpath)), line);
}

void SearchTabTest::placeholderPaintsNothing()
{
    SearchResultListModel model;
    model.updateSearchResults(hits({"/a.txt"}), false, true);
    SearchResultItemDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 61);
    // The hit and the placeholder get the same size hint.
    QCOMPARE(delegate.sizeHint(option, model.index(0, 0)), QSize(276, 61));
    QCOMPARE(delegate.sizeHint(option, model.index(1, 0)), QSize(276, 61));

    // Each paint goes into an image first filled with red, so any pixel still red was left
    // untouched by the delegate.
    auto paint = [&](int row) {
        QImage image(300, 61, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(row, 0));
        return image;
    };
    // The hit row is painted white at its centre, while the placeholder leaves both the centre and
    // the bottom edge red.
    QCOMPARE(paint(0).pixelColor(150, 30), QColor("white"));
    QCOMPARE(paint(1).pixelColor(150, 30), QColor(Qt::red));
    QCOMPARE(paint(1).pixelColor(150, 60), QColor(Qt::red));
}

void SearchTabTest::typingSearchesAfterThePause()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    // Two characters stay on the idle page and send nothing, even after 700 ms.
    QTest::keyClicks(tab.searchBar(), "re");
    QCOMPARE(tab.currentPage(), int(SearchTab::IdlePage));
    QTest::qWait(700);
    QCOMPARE(searchesSent(), 0);

    QElapsedTimer clock;
    // The third character starts the pause, and the clock starts right after that keystroke.
    QTest::keyClick(tab.searchBar(), 'p');
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 1; }, 5000));
    const qint64 waited = clock.elapsed();
    // 300 to 600 ms after the keystroke; a loaded machine may be late.
    QVERIFY2(waited >= 300 && waited < 2000, qPrintable(QString::number(waited)));

    // The first request asks for page 1 with 10 per page and names no repo.
    const QUrlQuery sent = m_f.queries("^/api2/search/$").constFirst();
    QCOMPARE(sent.queryItemValue("q"), QString("rep"));
    QCOMPARE(sent.queryItemValue("page"), QString("1"));
    QCOMPARE(sent.queryItemValue("per_page"), QString("10"));
    QVERIFY(!sent.hasQueryItem("search_repo"));
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == SearchTab::ResultsPage; }, 15000));
    QCOMPARE(shownNames(tab), (QStringList{"Reports", "report-1.txt", "top-report.txt"}));
    // Three hits fit on one page, so no load-more button is made.
    QVERIFY(!tab.loadMoreButton());
    // Waiting past another pause brings no second request for the same text.
    QTest::qWait(700);
    QCOMPARE(searchesSent(), 1);
}

void SearchTabTest::shortTextWhenSentSearchesNothing()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    // Three characters, one taken back within the pause: the search would
    // go out for two.
    QTest::keyClicks(tab.searchBar(), "rep");
    QTest::keyClick(tab.searchBar(), Qt::Key_Backspace);
    QCOMPARE(tab.currentPage(), int(SearchTab::IdlePage));
    QTest::qWait(1000);
    QCOMPARE(searchesSent(), 0);
    // Nor does a refresh search two characters.
    tab.refresh();
    QTest::qWait(700);
    QCOMPARE(searchesSent(), 0);
    QCOMPARE(tab.currentPage(), int(SearchTab::IdlePage));

    // Three again: searched.
    QTest::keyClick(tab.searchBar(), 'p');
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 1; }, 5000));
}

void SearchTabTest::typingWithoutPauseWaits()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    QTest::keyClicks(tab.searchBar(), "top");
    QElapsedTimer gap;
    gap.start();
    qint64 longestGap = 0;
    // QByteArray("-repo") holds five characters and no terminating null, so exactly five keys are
    // typed, each 150 ms after the last.
    for (const char c : QByteArray("-repo")) {
        QTest::qWait(150);
        longestGap = qMax(longestGap, gap.restart());
        QTest::keyClick(tab.searchBar(), c);
    }
    // A stall as long as the pause between keystrokes could let a search go out early, so the test
    // is skipped rather than failed.
    if (longestGap >= 300)
        QSKIP("the machine paused longer than the typing pause between keystrokes");
    QCOMPARE(searchesSent(), 0);
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 1; }, 5000));
    // Only the finished text goes out, in one request.
    QCOMPARE(m_f.queries("^/api2/search/$").constFirst().queryItemValue("q"), QString("top-repo"));
}

void SearchTabTest::pagesLoadMore()
{
    QJsonObject many;
    // The numbers are padded to two digits, so item-00 to item-24 sort in number order.
    for (int i = 0; i < 25; ++i)
        many.insert(QString("many/item-%1.txt").arg(i, 2, 10, QChar('0')), "YQ==");
    m_f.addLibrary("Many", many);
    QVERIFY(m_f.listLibraries());

    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.resize(400, 300);
    tab.show();
    QVERIFY(search(tab, "item"));
    QCOMPARE(shownNames(tab).size(), 10);
    QStringList pages;
    while (LoadMoreButton *more = tab.loadMoreButton()) {
        // The load-more row is scrolled into view so that its button becomes visible before it is
        // clicked.
        tab.listView()->scrollTo(tab.listModel()->loadMoreIndex());
        QVERIFY(QTest::qWaitFor([&] { return more->isVisible(); }, 5000));
        QTest::mouseClick(more->button(), Qt::LeftButton);
        // The button is replaced after a further page, or gone after the last one, so a pointer
        // that differs means the page has arrived.
        QVERIFY(QTest::qWaitFor([&] { return tab.loadMoreButton() != more; }, 15000));
        QCOMPARE(tab.currentPage(), int(SearchTab::ResultsPage));
        pages.append(QString::number(shownNames(tab).size()));
        // The first new hit is in sight.
        const QModelIndex newHit = tab.listModel()->index(10 * pages.size(), 0);
        QVERIFY(tab.listView()->viewport()->rect().intersects(tab.listView()->visualRect(newHit)));
        // Stops the loop if load-more keeps coming back beyond the expected pages.
        if (pages.size() > 3)
            break;
    }
    // The loop ends after two loads because the third page leaves no button.
    QCOMPARE(pages, (QStringList{"20", "25"}));
    const QStringList names = shownNames(tab);
    QCOMPARE(names.first(), QString("item-00.txt"));
    QCOMPARE(names.last(), QString("item-24.txt"));
    QStringList sentPages;
    for (const QUrlQuery &query : m_f.queries("^/api2/search/$")) {
        QCOMPARE(query.queryItemValue("q"), QString("item"));
        sentPages.append(query.queryItemValue("page"));
    }
    QCOMPARE(sentPages, (QStringList{"1", "2", "3"}));
}

void SearchTabTest::failedFurtherPageShowsFailure()
{
    QJsonObject many;
    // 12 items fill a first page of 10 and leave a load-more button.
    for (int i = 0; i < 12; ++i)
        many.insert(QString("item-%1.txt").arg(i, 2, 10, QChar('0')), "YQ==");
    m_f.addLibrary("Many", many);
    QVERIFY(m_f.listLibraries());

    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    QVERIFY(search(tab, "item"));
    QVERIFY(tab.loadMoreButton());
    m_f.server.addFault({{"path", "^/api2/search/$"}, {"status", 500}});
    // The click slot is called directly, so the button does not have to be scrolled into view.
    tab.loadMoreButton()->onBtnClicked();
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == SearchTab::FailedPage; }, 15000));
    // The failed further page keeps the 10 hits already shown.
    QCOMPARE(shownNames(tab).size(), 10);
    QVERIFY(tab.failureLabel()->text().contains("href"));

    // Retry searches from the first page again.
    emit tab.failureLabel()->linkActivated("#");
    QCOMPARE(tab.currentPage(), int(SearchTab::LoadingPage));
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == SearchTab::ResultsPage; }, 15000));
    QCOMPARE(m_f.queries("^/api2/search/$").last().queryItemValue("page"), QString("1"));
    QCOMPARE(shownNames(tab).size(), 10);
}

void SearchTabTest::hiddenWhileASearchIsOut_data()
{
    QTest::addColumn<bool>("wholeWindow"); // else the tab alone
    QTest::newRow("tab hidden") << false;
    QTest::newRow("window closed to the tray") << true;
}

void SearchTabTest::hiddenWhileASearchIsOut()
{
    QFETCH(bool, wholeWindow);
    QJsonObject many;
    for (int i = 0; i < 12; ++i)
        many.insert(QString("item-%1.txt").arg(i, 2, 10, QChar('0')), "YQ==");
    m_f.addLibrary("Many", many);
    QVERIFY(m_f.listLibraries());
    QWidget window;
    auto *tab = new SearchTab(m_f.accounts(), m_f.repos.get(), &window);
    // Either the tab alone or the window that holds it is hidden.
    QWidget *hidden = wholeWindow ? &window : static_cast<QWidget *>(tab);
    window.show();

    // The first page is slow and the tab goes away meanwhile: its answer is
    // dropped, and the search goes out again once the tab is back.
    m_f.server.addFault({{"path", "^/api2/search/$"}, {"delay", 1}, {"count", 1}});
    QTest::keyClicks(tab->searchBar(), "item");
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 1; }, 5000));
    QCOMPARE(tab->currentPage(), int(SearchTab::LoadingPage));
    hidden->hide();
    // The wait outlasts the delay, and no new request is sent while the tab is hidden.
    QTest::qWait(1500);
    QCOMPARE(searchesSent(), 1);
    hidden->show();
    QVERIFY(QTest::qWaitFor([&] { return tab->currentPage() == SearchTab::ResultsPage; }, 15000));
    // Showing the tab again sends the search a second time.
    QCOMPARE(searchesSent(), 2);
    QCOMPARE(shownNames(*tab).size(), 10);

    // A further page likewise: the row offers "load more" again.
    m_f.server.addFault({{"path", "^/api2/search/$"}, {"delay", 1}, {"count", 1}});
    LoadMoreButton *more = tab->loadMoreButton();
    QVERIFY(more);
    more->onBtnClicked();
    // The third request is page 2, delayed like the first.
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 3; }, 5000));
    hidden->hide();
    hidden->show();
    // The dropped page leaves a new load-more button whose button is visible again.
    QVERIFY(tab->loadMoreButton() && tab->loadMoreButton() != more);
    QVERIFY(tab->loadMoreButton()->button()->isVisibleTo(tab->loadMoreButton()));
    tab->loadMoreButton()->onBtnClicked();
    // Loading page 2 again adds the last 2 hits to the first 10.
    QVERIFY(QTest::qWaitFor([&] { return shownNames(*tab).size() == 12; }, 15000));
    QCOMPARE(m_f.queries("^/api2/search/$").last().queryItemValue("page"), QString("2"));
    QCOMPARE(tab->currentPage(), int(SearchTab::ResultsPage));
}

void SearchTabTest::hitsOpenThroughTheRepositoryService()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.resize(400, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QVERIFY(search(tab, "rep"));
    // "rep" names the folder Reports and two files, in path order.
    QCOMPARE(shownNames(tab), (QStringList{"Reports", "report-1.txt", "top-report.txt"}));
    SearchResultListView *view = tab.listView();
    auto rowRect = [&](int row) {
        return view->visualRect(tab.listModel()->index(row, 0));
    };
    const QString user = m_f.account.username;

    // Server files go to the file browser's opener, folders to its window;
    // a double click and Enter alike.
    emit view->doubleClicked(tab.listModel()->index(1, 0));
    view->setCurrentIndex(tab.listModel()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Return);
    // The placeholder opens nothing.
    tab.onDoubleClicked(tab.listModel()->index(3, 0));
    // QTRY_COMPARE waits until both calls have arrived, in order.
    QTRY_COMPARE(m_f.browser.calls, (QStringList{"cloud " + user + " Docs /d/report-1.txt",
                                                 "browser " + user + " Docs /Reports"}));

    // A synced library opens from its folder; "Show in folder" opens the
    // hit's folder.
    m_f.browser.calls.clear();
    // Once the library is synced, opening report-1.txt goes to its local path under the synced
    // folder.
    m_f.syncLibrary(m_docs);
    tab.onDoubleClicked(tab.listModel()->index(1, 0));
    view->setCurrentIndex(tab.listModel()->index(1, 0));
    bool enabled = false;
    // The menu is closed on the next turn of the event loop so that sendEvent returns; the
    // action's state is recorded while the menu is up.
    connect(view, &SearchResultListView::contextMenuAboutToShow, this, [&](QMenu *menu) {
        enabled = view->showInFolderAction()->isEnabled();
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    // The context menu is asked for at the centre of row 1.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rowRect(1).center(),
                                view->viewport()->mapToGlobal(rowRect(1).center()));
    QApplication::sendEvent(view->viewport(), &menuEvent);
    QVERIFY(enabled);
    view->showInFolderAction()->trigger();
    QTRY_COMPARE(m_f.browser.calls, (QStringList{"local /home/u/" + m_docs + "/d/report-1.txt",
                                                 "local /home/u/" + m_docs + "/d"}));
}

void SearchTabTest::answerForAnotherAccountIsDropped()
{
    const Account ann = m_f.account;
    // Bob gets a library whose only file also matches "report", and ann is saved again before the
    // tab is built.
    const Account bob = m_f.addAccount("bob");
    m_f.addLibrary("Bobs", {{"bob-report.txt", "YQ=="}}, {}, bob.username);
    m_f.accounts()->saveAccount(ann);
    m_f.server.clearLog();
    // Ann's search is slow; meanwhile Bob becomes the current account
    // without the tab being told.
    m_f.server.addFault({{"path", "^/api2/search/$"}, {"delay", 3}, {"count", 1}});

    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    QTest::keyClicks(tab.searchBar(), "report");
    QVERIFY(QTest::qWaitFor([&] { return searchesSent() == 1; }, 5000));
    // Bob is saved while ann's request is still out.
    m_f.accounts()->saveAccount(bob);

    // Ann's hits are never shown; the text is searched again for Bob.
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == SearchTab::ResultsPage; }, 15000));
    // Ann's late answer is dropped and the text is searched again for bob, which makes two
    // requests in all.
    QCOMPARE(searchesSent(), 2);
    QCOMPARE(shownNames(tab), QStringList{"bob-report.txt"});
}

void SearchTabTest::resetAndSignedOut()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.show();
    QVERIFY(search(tab, "report"));
    // The search timer stays active after a search; reset empties the bar, returns to the idle
    // page and stops it.
    QVERIFY(tab.searchTimer()->isActive());
    tab.reset();
    QVERIFY(tab.searchBar()->text().isEmpty());
    QCOMPARE(tab.currentPage(), int(SearchTab::IdlePage));
    QVERIFY(!tab.searchTimer()->isActive());
    // Hiding stops the timer, showing starts it again.
    tab.hide();
    tab.show();
    QVERIFY(tab.searchTimer()->isActive());
    tab.hide();
    QVERIFY(!tab.searchTimer()->isActive());

    // Signed out: typing sends nothing, a refresh shows the signed-out page.
    Account signedOut = m_f.account;
    // An account with no token counts as signed out.
    signedOut.token.clear();
    m_f.accounts()->saveAccount(signedOut);
    m_f.server.clearLog();
    tab.show();
    QTest::keyClicks(tab.searchBar(), "report");
    QTest::qWait(700);
    // While signed out, typing that would search sends nothing.
    QCOMPARE(searchesSent(), 0);
    tab.refresh();
    QCOMPARE(tab.currentPage(), int(SearchTab::LogoutPage));
}

void SearchTabTest::keyboardReachesEverything()
{
    SearchTab tab(m_f.accounts(), m_f.repos.get());
    tab.resize(400, 400);
    tab.show();
    tab.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    QVERIFY(search(tab, "rep"));
    // tabChain lists the names reached by Tab, starting from the search bar.
    QCOMPARE(tvtest::tabChain(&tab, tab.searchBar()),
             (QStringList{"Search files", "Clear the search", "Search results"}));
    // Every search here fails with 500, so the second search lands on the failed page.
    m_f.server.addFault({{"path", "^/api2/search/$"}, {"status", 500}});
    QVERIFY(search(tab, "report"));
    QCOMPARE(tab.currentPage(), int(SearchTab::FailedPage));
    // The retry link is reached after the bar.
    const QStringList failed = tvtest::tabChain(&tab, tab.searchBar());
    // The failure text is in the chain, and every widget reached has a name.
    QVERIFY2(failed.contains("Failed to search") && !failed.join('|').contains("UNNAMED"),
             qPrintable(failed.join('|')));
}

QTEST_MAIN(SearchTabTest)
#include "test_search_tab.moc"
