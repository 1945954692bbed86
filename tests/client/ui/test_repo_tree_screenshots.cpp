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
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Renders the library tree and the library details dialog with the application's proxy style and
// style sheets, and saves screenshots of them. The helper below builds libraries of many kinds
// with staggered modification times, and feeds sync states, transfers, error counts and names into
// the fake daemon and row sources. The tree test wires model, filter proxy and delegate onto one
// view and captures it whole, scrolled and filtered. The details test captures a dialog while its
// library turns from downloading to error, then one for a library the daemon has no table entry
// for.
std::vector<ServerRepo> libraries(FakeRepoTreeDaemon *daemon, FakeRowSources *sources)
{
    // Read once, so every age below is measured from the same instant and each row gets a distinct
    // mtime.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<ServerRepo> list;
    // The repo is taken by value, stamped with its age, then copied into the list.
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
    // No sync call is made for this library below, so the daemon holds no sync state for it.
    ServerRepo encrypted = serverRepo("cloud", "Private (encrypted)");
    encrypted.encrypted = true;
    add(encrypted, 400000);
    // A library nested in "synced", at a path inside it.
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
    // These two share the same group arguments, so they differ only by id and name.
    add(groupRepo("grp", "Design assets", 4, "Design"), 800000);
    add(groupRepo("grp2", "Brand kit", 4, "Design"), 900000);
    add(serverRepo("downloading", "Videos"), 1000000);

    // Each sync call gives the daemon a state for one library; libraries without one are left
    // unsynced.
    daemon->sync("synced");
    daemon->sync("syncing", "downloading");
    daemon->tables.setTransfer("syncing", {"data", 204800, 42, 100});
    // "Permission denied on server".
    daemon->sync("error", "error", 10);
    daemon->sync("warn");
    // This library has a plain sync state from the daemon but an entry in the row sources' error
    // table.
    sources->errors.insert("warn", 35);
    daemon->sync("paused", "auto sync is turned off");
    daemon->sync("waiting", "waiting for sync");
    daemon->sync("unknown", "unknown");
    daemon->sync("sub");
    daemon->sync("grp");
    // This library gets a clone task and a transfer instead of a sync entry.
    daemon->addCloneTask("downloading", "fetch");
    daemon->tables.setTransfer("downloading", {"data", 0, 63, 100});
    // Only "synced" has an entry in the row sources' name table.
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
        // The style is set before the style sheet, which is then applied to the whole application.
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
    // No indentation and no root decoration, so rows fill the full width.
    view.setIndentation(0);
    view.setRootIsDecorated(false);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(480, 900);
    RepoTreeModel model(daemon.service(), nullptr);
    // The model is told about the view it is shown in.
    model.setTreeView(&view);
    RepoFilterProxyModel proxy(nullptr);
    proxy.setSourceModel(&model);
    // With dynamic sorting and filtering, the proxy follows later changes in the source model.
    proxy.setDynamicSortFilter(true);
    view.setModel(&proxy);
    view.setItemDelegate(new RepoItemDelegate(&view, &sources));

    model.setRepos(libraries(&daemon, &sources));
    proxy.sort(0, Qt::AscendingOrder);
    view.show();
    view.expandAll();
    // Recently Updated folded away, so the other categories fit.
    view.collapse(proxy.mapFromSource(model.recentlyUpdatedCategory()->index()));
    // The refresh must succeed before any row state is waited for.
    QVERIFY(daemon.refresh());
    // Polls until the second row of "My Libraries" has a known transfer, so the screenshot is not
    // taken before that data arrives.
    QTRY_VERIFY(static_cast<RepoItem *>(model.myLibrariesCategory()->child(1))->transfer().known);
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
    // The model and the proxy both get the filter text; sorting and expanding again cover rows the
    // filter changed.
    proxy.setFilterText("o");
    proxy.sort(0, Qt::AscendingOrder);
    view.expandAll();
    view.scrollToTop();
    QVERIFY(!tvtest::saveScreenshot(&view, "filtered").isNull());
}

void RepoTreeScreenshotsTest::details()
{
    FakeRepoTreeDaemon daemon;
    // A daemon table entry for the library, with a sync interval the dialog is expected to show.
    tvtest::TableLibrary projects;
    projects.id = "syncing";
    projects.name = "Projects";
    projects.worktree = "/home/alice/Tindervale/Projects";
    projects.syncState = "downloading";
    projects.properties["sync-interval"] = "300";
    daemon.tables.addLibrary(projects);
    daemon.tables.setTransfer("syncing", {"data", 122880, 35, 100});
    ServerRepo repo = serverRepo("syncing", "Projects");
    repo.size = 734003200;
    repo.mtime = QDateTime::currentSecsSinceEpoch() - 7200;
    repo.owner = "alice@example.com";
    repo.ownerName = "Alice";
    RepoDetailDialog dialog(repo, daemon.service());
    auto *interval = dialog.findChild<QLabel *>("mSyncInterval");
    // The label may not exist yet, so it is checked before its visibility is tested.
    QTRY_VERIFY(interval && interval->isVisibleTo(&dialog));
    QVERIFY(!tvtest::saveScreenshot(&dialog, "details-syncing").isNull());

    // "Permission denied on server".
    daemon.tables.setLibraryState("syncing", "error", 10);
    auto *status = dialog.findChild<QLabel *>("mStatus");
    QTRY_VERIFY(status->text().contains("Error: "));
    QVERIFY(!tvtest::saveScreenshot(&dialog, "details-error").isNull());

    // "cloud" has no table entry, so this dialog shows a library that is not synced locally; it
    // waits only for some status text.
    RepoDetailDialog notSynced(serverRepo("cloud", "Private (encrypted)"), daemon.service());
    auto *notSyncedStatus = notSynced.findChild<QLabel *>("mStatus");
    QTRY_VERIFY(!notSyncedStatus->text().isEmpty());
    QVERIFY(!tvtest::saveScreenshot(&notSynced, "details-not-synced").isNull());
}

// The moc output is included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(RepoTreeScreenshotsTest)
#include "test_repo_tree_screenshots.moc"
