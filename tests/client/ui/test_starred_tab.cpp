// The starred tab: its rows, painter texts, tool tips and web pages alone; the
// interface chosen by server version, the pages, the refresh timer,
// account changes and opening items against the test server.
#include "focus-chain.h"
#include "starred-file-item-delegate.h"
#include "starred-files-list-model.h"
#include "starred-files-list-view.h"
#include "starred-files-tab.h"
#include "starred-search-fixture.h"
#include "text-helpers.h"
#include "tool-tip-probe.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// Builds a newer-form (isV2) item in library "r1" named "Docs". objName is the part after the last
// slash, so "/a/b.txt" gives "b.txt", while the root "/" takes the library's name.
StarredItem starred(const QString &path, qint64 mtime, int type = StarredItem::File)
{
    StarredItem item;
    item.repoId = "r1";
    item.repoName = "Docs";
    item.path = path;
    item.mtime = mtime;
    item.type = type;
    item.isV2 = true;
    item.objName = path == "/" ? "Docs" : path.mid(path.lastIndexOf('/') + 1);
    return item;
}

// Lists the model's paths in row order, so comparisons also check the sort.
QStringList shownPaths(StarredFilesListModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out.append(model->starredItemAt(model->index(row, 0))->path);
    return out;
}

// Catches the URLs handed to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public slots:
    // Registered below as the handler for "http" with the slot name "open", so each URL the view
    // hands to the desktop is appended here in order.
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

} // namespace

class StarredTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_f.start()); }
    void cleanupTestCase() { m_f.stop(); }
    void init();

    void newestFirst_data();
    void newestFirst();
    void detailLine();
    void webPages_data();
    void webPages();

    void interfaceByServerVersion_data();
    void interfaceByServerVersion();
    void emptyFailureAndRetry();
    void refreshesOnlyWhileShown();
    void accountSwitchWhileRefreshIsOut_data();
    void accountSwitchWhileRefreshIsOut();
    void itemsOpenByKind();
    void contextMenuFollowsSelection();
    void toolTipShowsTheNameAsWritten();

private:
    // The pattern "starred" matches both interfaces, "/api2/starredfiles/" and
    // "/api/v2.1/starred-items/", so this counts every starred list request since the log was last
    // cleared.
    int starredRequests() { return m_f.server.requests("starred").size(); }
    // Stars `paths` of library `repoId` for `user`.
    void star(const QString &user, const QString &repoId, const QStringList &paths);
    // Returns false after 15 seconds, so a refresh that never ends fails the calling QVERIFY.
    bool settled(StarredFilesTab &tab)
    {
        return QTest::qWaitFor([&] { return !tab.isRefreshing(); }, 15000);
    }

    StarredSearchFixture m_f;
    QString m_docs;
};

// Each test starts with no faults, Ann signed in and a fresh "Docs" library. Clearing the log last
// keeps the setup's own requests out of starredRequests().
void StarredTabTest::init()
{
    m_f.server.clearFaults();
    QVERIFY(m_f.signIn("ann"));
    // The mtimes, ending in 300, 200 and 100, order the files newest first as d/a.txt, c.txt,
    // d/b.txt.
    const QJsonObject files{{"d/a.txt", QJsonObject{{"content", "YWJj"}, {"mtime", 1600000300}}},
                            {"d/b.txt", QJsonObject{{"content", "YQ=="}, {"mtime", 1600000100}}},
                            {"c.txt", QJsonObject{{"content", "YQ=="}, {"mtime", 1600000200}}}};
    m_docs = m_f.addLibrary("Docs", files);
    QVERIFY(m_f.listLibraries());
    m_f.server.clearLog();
}

// Each path becomes one {repo_id, path} entry, and the whole list goes to the test server in one
// PUT on the user's control path.
void StarredTabTest::star(const QString &user, const QString &repoId, const QStringList &paths)
{
    QJsonArray list;
    for (const QString &path : paths)
        list.append(QJsonObject{{"repo_id", repoId}, {"path", path}});
    m_f.server.control("PUT", "/_test/users/" + user, QJsonObject{{"starred", list}});
}

void StarredTabTest::newestFirst_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<qint64>>("shown");
    // The model sorts by mtime with the newest first, so 100, 300, 200 shows as 300, 200, 100.
    QTest::newRow("out of order") << QList<qint64>{100, 300, 200} << QList<qint64>{300, 200, 100};
    QTest::newRow("none") << QList<qint64>{} << QList<qint64>{};
    // Times above 2^32 seconds must keep their order against a small one: 6000000000, then
    // 5000000000, then 7.
    QTest::newRow("past 2^32") << QList<qint64>{5000000000, 7, 6000000000}
                               << QList<qint64>{6000000000, 5000000000, 7};
}

void StarredTabTest::newestFirst()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, shown);
    StarredFilesListModel model;
    // The earlier "/old.txt" must not survive the second setFiles; the "none" row checks that an
    // empty list leaves no rows.
    model.setFiles({starred("/old.txt", 1)});
    std::vector<StarredItem> items;
    for (qint64 t : times)
        items.push_back(starred(QString("/f%1.txt").arg(t), t));
    model.setFiles(items);
    QList<qint64> seen;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        seen.append(model.starredItemAt(index)->mtime);
        // Rows are only selectable and enabled, not editable or draggable.
        QCOMPARE(model.flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    QCOMPARE(seen, shown);
}

void StarredTabTest::detailLine()
{
    // The newer form has no size: the time alone; the older one has both.
    StarredItem item = starred("/a.txt", QDateTime::currentSecsSinceEpoch() - 120);
    // The size is set for both forms; only the older form shows it, joined to the time by two
    // spaces.
    item.size = 2000000;
    const QString time = readableTime(item.mtime, false);
    QCOMPARE(starredItemDetail(item), time);
    item.isV2 = false;
    QCOMPARE(starredItemDetail(item), readableFileSize(2000000) + "  " + time);

    StarredFilesListModel model;
    model.setFiles({item});
    StarredFileItemDelegate delegate;
    // The hint is a fixed 276 by 56 for a default style option.
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)), QSize(276, 56));
}

void StarredTabTest::webPages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("page");
    // Libraries and folders use the "library/<id>/<name>" page and files use "lib/<id>/file"; the
    // library name appears only in the first form.
    QTest::newRow("library") << "/" << int(StarredItem::Library) << "library/r1/Docs";
    QTest::newRow("folder") << "/a/b" << int(StarredItem::Folder) << "library/r1/Docs/a/b";
    QTest::newRow("file") << "/a/b.txt" << int(StarredItem::File) << "lib/r1/file/a/b.txt";
    // "?", "=" and "#" are percent-encoded so they stay in the path instead of starting a query or
    // fragment, while "/" still separates segments.
    QTest::newRow("names stay path segments")
            << "/a?x=1/#b.txt" << int(StarredItem::File) << "lib/r1/file/a%3Fx%3D1/%23b.txt";
}

void StarredTabTest::webPages()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    QFETCH(QString, page);
    // The server URL has a "/sub/" path, and every page must land below it.
    const Account account(QUrl("https://files.example.test/sub/"), "ann@example.test", "t");
    const QUrl url = starredItemWebUrl(account, starred(path, 1, type));
    QCOMPARE(url.toString(QUrl::FullyEncoded), "https://files.example.test/sub/" + page);
    // A default Account gives an invalid URL.
    QVERIFY(!starredItemWebUrl(Account(), starred(path, 1, type)).isValid());
}

void StarredTabTest::interfaceByServerVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("asked");
    QTest::newRow("6.3.9") << "6.3.9"
                           << "^/api2/starredfiles/$";
    QTest::newRow("7.0.0") << "7.0.0"
                           << "^/api/v2\\.1/starred-items/$";
}

void StarredTabTest::interfaceByServerVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, asked);
    // Signs in again with the row's version. The log is cleared afterwards so only the tab's own
    // request counts: exactly one in total, and it is on the row's path.
    QVERIFY(m_f.signIn("ann", version));
    m_f.server.clearLog();
    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    QVERIFY(settled(tab));
    QCOMPARE(starredRequests(), 1);
    QCOMPARE(m_f.server.requests(asked).size(), 1);
}

void StarredTabTest::emptyFailureAndRetry()
{
    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    // The tab starts loading as soon as it is built, before it is shown.
    QCOMPARE(tab.currentPage(), int(StarredFilesTab::LoadingPage));
    // A second refresh while the first is out sends nothing.
    tab.refresh();
    QVERIFY(settled(tab));
    QCOMPARE(starredRequests(), 1);
    // Nothing is starred after init, so the single answer leads to the empty page and its label.
    QCOMPARE(tab.currentPage(), int(StarredFilesTab::EmptyPage));
    QVERIFY(tab.findChild<QLabel *>("emptyText")->isVisibleTo(&tab));
    QCOMPARE(tab.findChild<QLabel *>("emptyText")->text(),
             QString("You have no starred files yet."));

    // The starred request now answers 500, which ends on the failed page.
    m_f.server.addFault({{"path", "starred"}, {"status", 500}});
    tab.refresh();
    QVERIFY(settled(tab));
    QCOMPARE(tab.currentPage(), int(StarredFilesTab::FailedPage));

    star(m_f.account.username, m_docs, {"/d/b.txt", "/d/a.txt", "/c.txt"});
    // Activating the failure label's link retries at once, so the tab is back on the loading page
    // before the event loop runs.
    emit tab.failureLabel()->linkActivated("#");
    QCOMPARE(tab.currentPage(), int(StarredFilesTab::LoadingPage));
    QVERIFY(settled(tab));
    QCOMPARE(tab.currentPage(), int(StarredFilesTab::FilesPage));
    // Newest first by the mtimes from init: d/a.txt, then c.txt, then d/b.txt.
    QCOMPARE(shownPaths(tab.listModel()), (QStringList{"/d/a.txt", "/c.txt", "/d/b.txt"}));
}

void StarredTabTest::refreshesOnlyWhileShown()
{
    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    QVERIFY(settled(tab));
    QCOMPARE(starredRequests(), 1);
    QVERIFY(!tab.refreshTimer()->isActive());

    tab.show();
    QVERIFY(tab.refreshTimer()->isActive());
    // 300000 ms is five minutes. Showing starts the timer without sending a request, as the
    // unchanged count after 200 ms shows.
    QCOMPARE(tab.refreshTimer()->interval(), 300000);
    QTest::qWait(200);
    QCOMPARE(starredRequests(), 1);

    // Invoking timeout directly makes the timer's refresh happen without waiting five minutes.
    QMetaObject::invokeMethod(tab.refreshTimer(), "timeout");
    QVERIFY(tab.isRefreshing());
    QVERIFY(settled(tab));
    QCOMPARE(starredRequests(), 2);

    tab.hide();
    QVERIFY(!tab.refreshTimer()->isActive());
}

void StarredTabTest::accountSwitchWhileRefreshIsOut_data()
{
    QTest::addColumn<bool>("refreshAfterSwitch");
    QTest::newRow("the window refreshes the tab") << true;
    QTest::newRow("only the answer comes") << false;
}

void StarredTabTest::accountSwitchWhileRefreshIsOut()
{
    QFETCH(bool, refreshAfterSwitch);
    const Account ann = m_f.account;
    star(ann.username, m_docs, {"/d/a.txt"});
    const Account bob = m_f.addAccount("bob");
    const QString bobs = m_f.addLibrary("Bobs", {{"bob.txt", "YQ=="}}, {}, bob.username);
    star(bob.username, bobs, {"/bob.txt"});
    // Saving Ann again makes her the account the tab starts with, just as saving Bob below
    // switches to him.
    m_f.accounts()->saveAccount(ann);
    m_f.server.clearLog();
    // Only the first starred request, Ann's, is held back 3 seconds, so it is still out when the
    // account changes.
    m_f.server.addFault({{"path", "starred"}, {"delay", 3}, {"count", 1}});

    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    QVERIFY(QTest::qWaitFor([&] { return starredRequests() == 1; }, 5000));
    m_f.accounts()->saveAccount(bob);
    if (refreshAfterSwitch) {
        // The 2.5-second limit is shorter than Ann's 3-second delay, so Bob's request must go out
        // before her answer.
        tab.refresh();
        // Bob is asked at once, not after Ann's answer.
        QVERIFY(QTest::qWaitFor([&] { return starredRequests() == 2; }, 2500));
    }
    // In the other row no refresh is called after the switch; either way the tab must end on Bob's
    // list.
    QVERIFY(QTest::qWaitFor(
            [&] { return tab.currentPage() == StarredFilesTab::FilesPage && !tab.isRefreshing(); },
            15000));
    QCOMPARE(shownPaths(tab.listModel()), QStringList{"/bob.txt"});
    // Ann's answer, when it comes, changes nothing.
    QTest::qWait(3200);
    QCOMPARE(shownPaths(tab.listModel()), QStringList{"/bob.txt"});
    QCOMPARE(starredRequests(), 2);
}

void StarredTabTest::itemsOpenByKind()
{
    star(m_f.account.username, m_docs, {"/d/a.txt", "/d", "/"});
    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    QVERIFY(settled(tab));
    StarredFilesListView *view = tab.listView();
    StarredFilesListModel *model = tab.listModel();
    QCOMPARE(model->rowCount(), 3);
    const QString user = m_f.account.username;
    // Double-clicks every row in turn: the file /d/a.txt, the folder /d and the library /.
    auto openAll = [&] {
        for (int row = 0; row < model->rowCount(); ++row)
            view->onItemDoubleClicked(model->index(row, 0));
    };
    // Sorting a copy makes the comparison independent of the order in which the opening calls
    // finish.
    auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };

    // Not synced: files from the server, folders and libraries in the file
    // browser.
    openAll();
    QTRY_COMPARE(sorted(m_f.browser.calls),
                 (QStringList{"browser " + user + " Docs /", "browser " + user + " Docs /d",
                              "cloud " + user + " Docs /d/a.txt"}));

    // Synced: all from the library's folder.
    m_f.browser.calls.clear();
    // Once the library is synced, its worktree is "/home/u/" plus the library id, and every kind
    // opens from there.
    m_f.syncLibrary(m_docs);
    openAll();
    const QString worktree = "/home/u/" + m_docs;
    QTRY_COMPARE(sorted(m_f.browser.calls),
                 (QStringList{"local " + worktree + "/", "local " + worktree + "/d",
                              "local " + worktree + "/d/a.txt"}));

    // On the web: the item's page below the account's server.
    UrlCatcher catcher;
    // The handler is removed once the loop is done.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    for (int row = 0; row < model->rowCount(); ++row) {
        // The action opens the item held in its data, so each row's item is set before the action
        // is triggered.
        view->viewOnWebAction()->setData(
                QVariant::fromValue(*model->starredItemAt(model->index(row, 0))));
        view->viewOnWebAction()->trigger();
    }
    QDesktopServices::unsetUrlHandler("http");
    QStringList pages;
    for (const QUrl &url : catcher.urls)
        pages.append(url.path());
    // Only the path is compared, because the host is the test server's.
    QCOMPARE(sorted(pages),
             (QStringList{"/lib/" + m_docs + "/file/d/a.txt", "/library/" + m_docs + "/Docs",
                          "/library/" + m_docs + "/Docs/d"}));
}

void StarredTabTest::contextMenuFollowsSelection()
{
    star(m_f.account.username, m_docs, {"/d/a.txt", "/c.txt"});
    StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
    tab.resize(300, 300);
    tab.show();
    QVERIFY(settled(tab));
    StarredFilesListView *view = tab.listView();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QList<bool> enabled;
    int menus = 0;
    // Records the two actions' enabled state each time a menu is about to show. Closing the menu
    // from a zero-time timer ends its event loop, so sendEvent returns.
    connect(view, &StarredFilesListView::contextMenuAboutToShow, this, [&](QMenu *menu) {
        ++menus;
        enabled = {view->openAction()->isEnabled(), view->viewOnWebAction()->isEnabled()};
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    auto rightClick = [&](const QPoint &at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    };
    const QPoint onRow = view->visualRect(tab.listModel()->index(0, 0)).center();

    view->clearSelection();
    rightClick(onRow);
    // With no selection the menu still opens, but both actions are disabled.
    QCOMPARE(enabled, (QList<bool>{false, false}));
    view->setCurrentIndex(tab.listModel()->index(0, 0));
    rightClick(onRow);
    QCOMPARE(enabled, (QList<bool>{true, true}));
    // Below the rows: no menu.
    rightClick(QPoint(10, 250));
    // The click below the rows opened no menu, so only two menus were counted.
    QCOMPARE(menus, 2);

    // "Open" opens the selected item.
    view->openAction()->trigger();
    // Row 0 is /d/a.txt, the newest, and the file opens from the server ("cloud").
    QTRY_COMPARE(m_f.browser.calls,
                 QStringList{"cloud " + m_f.account.username + " Docs /d/a.txt"});
}

void StarredTabTest::toolTipShowsTheNameAsWritten()
{
    // A name too long for the row, with markup and two spaces in it.
    const QString name = "<b>Quarterly<br>  report &amp; the plans of the whole team for 2026.txt";
    // The view is built on its own with a delegate, without the tab.
    StarredFilesListView view(m_f.accounts(), m_f.repos.get());
    StarredFilesListModel model;
    view.setModel(&model);
    view.setItemDelegate(new StarredFileItemDelegate(&view));
    model.setFiles({starred("/d/" + name, 100)});
    view.resize(200, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The tool tip is exactly the name, with its markup, "&amp;" and double space, even though the
    // 200-pixel row cuts the name off.
    QCOMPARE(tvtest::toolTipAt(&view, view.visualRect(model.index(0, 0)).center()), name);
    // Below the rows: none.
    QCOMPARE(tvtest::toolTipAt(&view, QPoint(10, 150)), QString());
}

QTEST_MAIN(StarredTabTest)
#include "test_starred_tab.moc"
