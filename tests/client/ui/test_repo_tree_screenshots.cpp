// The library tree and the library details in a real X server, with the
// application's style sheets: every category and every row state in one
// tree (scrolled, so that a category header sticks at the top), and the
// details of a syncing library.
#include "lumivar-proxy-style.h"
#include "repo-detail-dialog.h"
#include "repo-filter-proxy-model.h"
#include "repo-item-delegate.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "screenshot.h"
#include "style-sheets.h"

#include <QApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

std::vector<ServerRepo> libraries(FakeRepoTreeDaemon *daemon, FakeRowSources *sources)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<ServerRepo> list;
    auto add = [&](ServerRepo repo, qint64 age) {
        repo.mtime = now - age;
        list.push_back(repo);
    };
    add(serverRepo("synced", "Photos"), 60);
    add(serverRepo("syncing", "Projects"), 3600);
    add(serverRepo("error", "Invoices"), 7200);
    add(serverRepo("warn", "Music"), 86400);
    add(serverRepo("paused", "Archive with a rather long name that does not fit the row"), 90000);
    add(serverRepo("waiting", "Recipes"), 172800);
    add(serverRepo("unknown", "Scans"), 200000);
    ServerRepo encrypted = serverRepo("cloud", "Private (encrypted)");
    encrypted.encrypted = true;
    add(encrypted, 400000);
    ServerRepo sub = serverRepo("sub", "Drafts");
    sub.parentRepoId = "synced";
    sub.parentPath = "/2024/drafts";
    add(sub, 500000);
    ServerRepo shared = serverRepo("shared", "Team handbook", "srepo");
    shared.owner = "carol@example.com";
    shared.ownerName = "Carol";
    shared.permission = "r";
    add(shared, 600000);
    add(groupRepo("all", "Company news", 0, QString()), 700000);
    add(groupRepo("grp", "Design assets", 4, "Design"), 800000);
    add(groupRepo("grp2", "Brand kit", 4, "Design"), 900000);
    add(serverRepo("downloading", "Videos"), 1000000);

    auto state = [&](const QString &id, LocalRepo::SyncState s, const QString &text) {
        daemon->synced.insert(id, syncedState(id, s, text));
    };
    state("synced", LocalRepo::SyncStateDone, "synchronized");
    state("syncing", LocalRepo::SyncStateSyncing, "downloading");
    daemon->synced["syncing"].local.hasDataTransfer = true;
    daemon->synced["syncing"].transfer = {true, 204800, 42};
    state("error", LocalRepo::SyncStateError, "error");
    daemon->synced["error"].local.syncErrorStr = "Access denied to the library on the server";
    state("warn", LocalRepo::SyncStateDone, "synchronized");
    sources->errors.insert("warn", 35);
    state("paused", LocalRepo::SyncStateDisabled, "auto sync is turned off");
    state("waiting", LocalRepo::SyncStateWaiting, "waiting for sync");
    state("unknown", LocalRepo::SyncStateUnknown, "unknown");
    state("sub", LocalRepo::SyncStateDone, "synchronized");
    state("grp", LocalRepo::SyncStateDone, "synchronized");
    daemon->cloneTasks = {cloneTask("downloading", "fetch", "Downloading files...63%")};
    sources->names.insert("synced", "Photos");
    return list;
}

} // namespace

class RepoTreeScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        qApp->setStyleSheet(sheet);
    }

    void tree();
    void details();
};

void RepoTreeScreenshotsTest::tree()
{
    FakeRepoTreeDaemon daemon;
    FakeRowSources sources;
    QTreeView view;
    view.setAccessibleName("Libraries");
    view.setHeaderHidden(true);
    view.setIndentation(0);
    view.setRootIsDecorated(false);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(480, 900);
    RepoTreeModel model(&daemon, nullptr);
    model.refreshTimer()->stop();
    model.setTreeView(&view);
    RepoFilterProxyModel proxy(nullptr);
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    view.setModel(&proxy);
    view.setItemDelegate(new RepoItemDelegate(&view, &sources));

    model.setRepos(libraries(&daemon, &sources));
    proxy.sort(0, Qt::AscendingOrder);
    view.show();
    view.expandAll();
    // Recently Updated folded away, so the other categories fit.
    view.collapse(proxy.mapFromSource(model.recentlyUpdatedCategory()->index()));
    model.refreshLocalRepos();
    model.refreshLocalRepos();
    QVERIFY(!tvtest::saveScreenshot(&view, "all-states").isNull());

    // Scrolled into "My Libraries": its header stays at the top.
    view.scrollTo(proxy.mapFromSource(model.myLibrariesCategory()->child(3)->index()),
                  QAbstractItemView::PositionAtTop);
    // Scrolling moves what was painted; the header needs the viewport
    // painted anew, as the tree view does after every scroll.
    view.viewport()->update();
    QVERIFY(!tvtest::saveScreenshot(&view, "sticky-header").isNull());

    // A search: categories by their matches.
    model.onFilterTextChanged("o");
    proxy.setFilterText("o");
    proxy.sort(0, Qt::AscendingOrder);
    view.expandAll();
    view.scrollToTop();
    QVERIFY(!tvtest::saveScreenshot(&view, "filtered").isNull());
}

void RepoTreeScreenshotsTest::details()
{
    FakeRepoTreeDaemon daemon;
    RepoDetailReply reply;
    reply.state = syncedState("syncing", LocalRepo::SyncStateSyncing, "downloading");
    reply.state.local.worktree = "/home/alice/Tindervale/Projects";
    reply.state.transfer = {true, 122880, 35};
    reply.intervalRead = true;
    reply.syncInterval = "300";
    daemon.detail = reply;
    ServerRepo repo = serverRepo("syncing", "Projects");
    repo.size = 734003200;
    repo.mtime = QDateTime::currentSecsSinceEpoch() - 7200;
    repo.owner = "alice@example.com";
    repo.ownerName = "Alice";
    RepoDetailDialog dialog(repo, &daemon);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "details-syncing").isNull());

    RepoDetailReply failed;
    failed.state = syncedState("syncing", LocalRepo::SyncStateError, "error");
    failed.state.local.syncErrorStr = "Access denied to the library on the server";
    daemon.detail = failed;
    dialog.updateRepoStatus();
    QVERIFY(!tvtest::saveScreenshot(&dialog, "details-error").isNull());

    daemon.detail = RepoDetailReply();
    RepoDetailDialog notSynced(serverRepo("cloud", "Private (encrypted)"), &daemon);
    QVERIFY(!tvtest::saveScreenshot(&notSynced, "details-not-synced").isNull());
}

QTEST_MAIN(RepoTreeScreenshotsTest)
#include "test_repo_tree_screenshots.moc"
