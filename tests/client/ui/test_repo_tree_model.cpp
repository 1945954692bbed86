// The library tree's data: where each library of a server list lands, the
// ten most recent, the permissions merged per library, the order and the
// search filter of the proxy, the counts of the category rows, and what
// the daemon service's rounds bring (asked only while seen and only for
// expanded categories, never over a sync the user just started, one round
// for every view that shows a library).
#include "account-fakes.h"
#include "repo-detail-dialog.h"
#include "repo-filter-proxy-model.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "settings-manager.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Library ids, each with what it tells apart.
std::vector<ServerRepo> fixtureList()
{
    ServerRepo own = serverRepo("own", "Own", "repo", 112);
    ServerRepo virt = serverRepo("virtual", "Virtual", "repo", 111);
    virt.isVirtual = true;
    ServerRepo sub = serverRepo("sub", "Sub", "repo", 110);
    sub.parentRepoId = "own";
    sub.parentPath = "/docs";
    ServerRepo shared = serverRepo("shared", "Shared", "srepo", 109);
    shared.permission = "r";
    ServerRepo all = groupRepo("all", "For All", 0, QString(), 108);
    ServerRepo team1 = groupRepo("team1", "Team One", 7, "Team", 107);
    ServerRepo team2 = groupRepo("team2", "Team Two", 7, "Team", 106);
    ServerRepo ops = groupRepo("ops", "Ops Lib", 9, "Ops", 105);
    // Also listed through the group, writable there.
    ServerRepo sharedAgain = groupRepo("shared", "Shared", 7, "Team", 104);
    ServerRepo synced = serverRepo("synced", "Synced Own", "repo", 103);
    ServerRepo odd = serverRepo("odd", "Odd Kind", "xrepo", 102);
    ServerRepo nameless = groupRepo("nameless", "Nameless Group Lib", 11, QString(), 101);
    ServerRepo old = serverRepo("old", "Old", "repo", 5);
    return {own, virt,        sub,    shared, all,      team1, team2,
            ops, sharedAgain, synced, odd,    nameless, old};
}

// id -> the names of the categories holding a row of it.
QHash<QString, QStringList> placementOf(const RepoTreeModel &model)
{
    QHash<QString, QStringList> where;
    model.forEachRepoItem([&where](RepoItem *item) {
        auto *category = static_cast<RepoCategoryItem *>(item->parent());
        where[item->repo().id].append(category->name());
    });
    for (QStringList &names : where)
        names.sort();
    return where;
}

QStringList topLevelNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, 0).data().toString());
    return names;
}

QStringList childNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    return names;
}

QModelIndex topLevelNamed(const QAbstractItemModel &model, const QString &name)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

QList<RepoItem *> rowsOf(const RepoTreeModel &model, const QString &id)
{
    QList<RepoItem *> rows;
    model.forEachRepoItem([&](RepoItem *item) {
        if (item->repo().id == id)
            rows.append(item);
    });
    return rows;
}

// The model shown through the proxy in a tree view, the way the libraries
// tab sets it up.
struct ModelTree
{
    explicit ModelTree(FakeRepoTreeDaemon &daemon, AccountManager *accounts = nullptr,
                       SettingsManager *settings = nullptr)
        : model(daemon.service(), accounts), proxy(settings)
    {
        model.setTreeView(&view);
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        view.setModel(&proxy);
    }

    void search(const QString &text)
    {
        model.onFilterTextChanged(text);
        proxy.setFilterText(text.trimmed());
        proxy.sort(0, Qt::AscendingOrder);
    }

    RepoTreeModel model;
    RepoFilterProxyModel proxy;
    QTreeView view;
};

} // namespace

class RepoTreeModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }

    void testerFindsNoFault();
    void placement_data();
    void placement();
    void categoriesAppearWithTheirLibraries();
    void recentlyUpdatedHoldsTheTenNewest();
    void oneRowPerLibraryInACategory();
    void permissionsMergePerLibrary();
    void syncedLibrariesJoinWhenTheDaemonAnswers();
    void readonlyMarksFollowTheServer();
    void ordering_data();
    void ordering();
    void filter_data();
    void filter();
    void categoriesOrderedByMatches();
    void countsUnderAFilter();
    void nothingAskedWhileHiddenOrFolded();
    void twoTreesAndTheDetailsCostOneRound();
    void syncNowShowsInitializing();
    void downloadTaskOfAnUnsyncedLibrary();
    void unansweredRoundChangesNothing();
    void categoryRowsRepaintWithTheirCounts();
    void unsyncedLibraryLeavesSyncedLibraries();
    void countsFollowRowsWithoutAFilter();
    void itemsAreOnlySelectableAndEnabled();

private:
    StoreEnvironment m_env;
};

void RepoTreeModelTest::testerFindsNoFault()
{
    FakeRepoTreeDaemon daemon;
    QVERIFY(daemon.connected());
    daemon.sync("synced");
    ModelTree tree(daemon);
    QAbstractItemModelTester sourceTester(&tree.model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&tree.proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.view.show();
    tree.model.setRepos(fixtureList());
    tree.view.expandAll();
    tree.search("o");

    const char *states[] = {"uploading", "error", "synchronized", "waiting for sync"};
    for (int tick = 0; tick < 5; ++tick) {
        // States come and go: a library starts and stops syncing, a
        // download appears.
        daemon.sync("own", states[tick % 4], 10 + tick);
        if (tick == 2)
            daemon.unsync("synced");
        daemon.addCloneTask("team1", tick % 2 ? "fetch" : "index");
        QVERIFY(daemon.refresh());
        if (QTest::currentTestFailed())
            return;
    }
    tree.model.setRepos({serverRepo("x", "X")});
    QCOMPARE(tree.model.myLibrariesCategory()->rowCount(), 1);
}

void RepoTreeModelTest::placement_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("categories");

    const QString recent = "Recently Updated";
    QTest::newRow("own") << "own" << QStringList{"My Libraries", recent};
    QTest::newRow("virtual own: nowhere of its own") << "virtual" << QStringList{recent};
    QTest::newRow("sub-folder library: synced only")
            << "sub" << QStringList{recent, "Synced Libraries"};
    QTest::newRow("shared and group") << "shared" << QStringList{recent, "Shared with me", "Team"};
    QTest::newRow("shared with all") << "all" << QStringList{recent, "Shared with all"};
    QTest::newRow("group") << "team1" << QStringList{recent, "Team"};
    QTest::newRow("second library of the group") << "team2" << QStringList{recent, "Team"};
    QTest::newRow("other group") << "ops" << QStringList{"Ops", recent};
    QTest::newRow("synced by the daemon")
            << "synced" << QStringList{"My Libraries", recent, "Synced Libraries"};
    QTest::newRow("unknown kind: no category of its own") << "odd" << QStringList{recent};
    QTest::newRow("group without a name") << "nameless" << QStringList{"Group 11"};
    QTest::newRow("oldest: not recent") << "old" << QStringList{"My Libraries"};
}

void RepoTreeModelTest::placement()
{
    QFETCH(QString, id);
    QFETCH(QStringList, categories);

    FakeRepoTreeDaemon daemon;
    daemon.sync("synced");
    RepoTreeModel model(daemon.service(), nullptr);
    model.setRepos(fixtureList());
    QVERIFY(daemon.refresh());
    QCOMPARE(placementOf(model).value(id), categories);
}

void RepoTreeModelTest::categoriesAppearWithTheirLibraries()
{
    FakeRepoTreeDaemon daemon;
    RepoTreeModel model(daemon.service(), nullptr);
    const QStringList always{"Recently Updated", "My Libraries", "Shared with me",
                             "Shared with groups", "Synced Libraries"};
    model.setRepos({});
    QCOMPARE(topLevelNames(model), always);
    QCOMPARE(model.sharedWithGroupsCategory()->rowCount(), 0);

    model.setRepos(fixtureList());
    QStringList withAll = always;
    withAll.insert(3, "Shared with all");
    QCOMPARE(topLevelNames(model), withAll);
    QCOMPARE(childNames(model, model.sharedWithGroupsCategory()->index()),
             (QStringList{"Team", "Ops", "Group 11"}));
    for (int row = 0; row < model.sharedWithGroupsCategory()->rowCount(); ++row) {
        auto *group = static_cast<RepoCategoryItem *>(model.sharedWithGroupsCategory()->child(row));
        QCOMPARE(group->level(), 1);
        QCOMPARE(static_cast<RepoItem *>(group->child(0))->level(), 2);
    }

    // A new list starts over: no "Shared with all" without its libraries.
    model.setRepos({serverRepo("a", "A")});
    QCOMPARE(topLevelNames(model), always);
}

void RepoTreeModelTest::recentlyUpdatedHoldsTheTenNewest()
{
    FakeRepoTreeDaemon daemon;
    RepoTreeModel model(daemon.service(), nullptr);
    std::vector<ServerRepo> list;
    for (int i = 0; i < 12; ++i)
        list.push_back(serverRepo(QString("r%1").arg(i), QString("R%1").arg(i), "repo", 100 + i));
    // A library listed twice appears once; its group entry does not replace
    // the earlier one.
    list.push_back(groupRepo("r11", "R11 via group", 3, "G", 999));
    model.setRepos(list);

    QStringList recent;
    for (int row = 0; row < model.recentlyUpdatedCategory()->rowCount(); ++row)
        recent.append(
                static_cast<RepoItem *>(model.recentlyUpdatedCategory()->child(row))->repo().name);
    QCOMPARE(recent, (QStringList{"R11", "R10", "R9", "R8", "R7", "R6", "R5", "R4", "R3", "R2"}));
}

// The same library listed again in a category updates its row, also once
// the daemon's answer places the synced ones: each category keeps one row
// per library, in the order first listed.
void RepoTreeModelTest::oneRowPerLibraryInACategory()
{
    FakeRepoTreeDaemon daemon;
    daemon.sync("a");
    RepoTreeModel model(daemon.service(), nullptr);
    auto names = [](RepoCategoryItem *category) {
        QStringList out;
        for (int row = 0; row < category->rowCount(); ++row)
            out.append(static_cast<RepoItem *>(category->child(row))->repo().name);
        return out;
    };
    const std::vector<ServerRepo> list{serverRepo("a", "A"), serverRepo("b", "B"),
                                       serverRepo("a", "A again"), groupRepo("g", "G", 3, "Team"),
                                       groupRepo("g", "G again", 3, "Team")};
    for (int pass = 0; pass < 2; ++pass) {
        model.setRepos(list);
        QVERIFY(daemon.refresh());
        QCOMPARE(names(model.myLibrariesCategory()), (QStringList{"A again", "B"}));
        QCOMPARE(names(model.syncedCategory()), QStringList{"A again"});
        auto *team = static_cast<RepoCategoryItem *>(model.sharedWithGroupsCategory()->child(0));
        QCOMPARE(names(team), QStringList{"G again"});
    }
}

void RepoTreeModelTest::permissionsMergePerLibrary()
{
    QVERIFY(m_env.openStore());
    m_env.store->saveAccount(Account(QUrl("https://a.test"), "me@x.test", "token"));
    FakeRepoTreeDaemon daemon;
    RepoTreeModel model(daemon.service(), m_env.store.get());

    ServerRepo mineReadOnly = serverRepo("mine", "Mine");
    mineReadOnly.permission = "r";
    ServerRepo strange = serverRepo("strange", "Strange", "srepo");
    strange.owner = "other@x.test";
    strange.permission = "admin";
    ServerRepo sharedR = serverRepo("both", "Both", "srepo");
    sharedR.owner = "other@x.test";
    sharedR.permission = "r";
    ServerRepo groupRw = groupRepo("both", "Both", 4, "G");
    groupRw.permission = "rw";
    model.setRepos({mineReadOnly, strange, sharedR, groupRw});

    const QHash<QString, bool> readonly{{"mine", false}, {"strange", true}, {"both", false}};
    model.forEachRepoItem([&](RepoItem *item) {
        QCOMPARE(item->repo().readonly, readonly.value(item->repo().id));
    });
    m_env.closeStore();
}

void RepoTreeModelTest::syncedLibrariesJoinWhenTheDaemonAnswers()
{
    FakeRepoTreeDaemon daemon;
    daemon.sync("b");
    daemon.tables.hold("lumivar_get_repo_list");
    RepoTreeModel model(daemon.service(), nullptr);
    ServerRepo b = serverRepo("b", "B");
    b.permission = "r";
    model.setRepos({serverRepo("a", "A"), b});

    // Built at once; the daemon has not answered yet.
    QCOMPARE(model.syncedCategory()->rowCount(), 0);
    QTRY_COMPARE(daemon.tables.heldCalls(), 1);

    QSignalSpy changed(&model, &RepoTreeModel::repoStatusChanged);
    daemon.tables.release();
    QTRY_COMPARE(model.syncedCategory()->rowCount(), 1);
    for (RepoItem *row : rowsOf(model, "b"))
        QVERIFY(row->localRepo().isValid());
    QCOMPARE(changed.size(), 2); // My Libraries and Recently Updated
    // The daemon's read-only mark follows the server, for synced ones only,
    // once for the list.
    QTRY_COMPARE(daemon.property("b", "is-readonly"), QString("true"));
    QVERIFY(daemon.refresh());
    QCOMPARE(daemon.asked("lumivar_get_repo_property", "b"), 1);
    QCOMPARE(daemon.asked("lumivar_get_repo_property", "a"), 0);

    // The next list places it at once from what the daemon said.
    daemon.tables.hold("lumivar_get_repo_list");
    model.setRepos({b});
    QCOMPARE(model.syncedCategory()->rowCount(), 1);
    QVERIFY(static_cast<RepoItem *>(model.syncedCategory()->child(0))->localRepo().isValid());
    daemon.tables.release();
    QVERIFY(daemon.settle());
    // A new list brings the mark in line again.
    QTRY_COMPARE(daemon.asked("lumivar_get_repo_property", "b"), 2);

    // An answer for an older list touches no row of the newer one.
    daemon.tables.hold("lumivar_get_repo_list");
    model.setRepos({b});
    model.setRepos({serverRepo("c", "C")});
    QTRY_COMPARE(daemon.tables.heldCalls(), 1);
    daemon.tables.release();
    QVERIFY(daemon.settle());
    QCOMPARE(model.syncedCategory()->rowCount(), 0);
    QCOMPARE(daemon.asked("lumivar_get_repo_property", "b"), 2);
}

namespace {

QStringList g_treeWarnings;

void recordTreeWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_treeWarnings.append(text);
}

} // namespace

// The daemon's "is-readonly" mark of each synced library is written only
// where it differs from the server's permission, each change logged, and
// a write the daemon refuses logged too.
void RepoTreeModelTest::readonlyMarksFollowTheServer()
{
    FakeRepoTreeDaemon daemon;
    for (const char *id : {"same", "changed", "refused"})
        daemon.sync(id);
    daemon.setProperty("same", "is-readonly", "true");
    daemon.setProperty("changed", "is-readonly", "true");
    daemon.setProperty("refused", "is-readonly", "false");
    daemon.tables.fail("lumivar_set_repo_property", "disk full", "refused");
    auto listed = [](const QString &id, bool readonly) {
        ServerRepo repo = serverRepo(id, id.toUpper(), "srepo");
        repo.owner = "boss@x.test";
        repo.permission = readonly ? "r" : "rw";
        return repo;
    };
    RepoTreeModel model(daemon.service(), nullptr);
    g_treeWarnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(recordTreeWarnings);
    model.setRepos({listed("same", true), listed("changed", false), listed("refused", true),
                    listed("unsynced", true)});
    QVERIFY(daemon.refresh());
    QVERIFY(daemon.settle());
    qInstallMessageHandler(previous);

    QCOMPARE(daemon.property("changed", "is-readonly"), QString("false"));
    QCOMPARE(daemon.property("refused", "is-readonly"), QString("false"));
    QCOMPARE(daemon.asked("lumivar_set_repo_property", "same"), 0);
    QCOMPARE(daemon.asked("lumivar_get_repo_property", "unsynced"), 0);
    QVERIFY(g_treeWarnings.contains("repo changed CHANGED permission changed to rw"));
    QVERIFY(g_treeWarnings.contains("repo refused REFUSED permission changed to r"));
    QVERIFY(g_treeWarnings.contains("failed to set is-readonly of repo refused to true"));
    QVERIFY(!g_treeWarnings.filter("same").size());
}

void RepoTreeModelTest::ordering_data()
{
    QTest::addColumn<int>("sortOrder");
    QTest::addColumn<QStringList>("expected");
    // Names and times: b 300, a 200, C 200, a 100.
    QTest::newRow("by time, ties by name") << 0 << QStringList{"b", "C", "a", "a"};
    QTest::newRow("by name, ties newest first") << 1 << QStringList{"C", "a", "a", "b"};
}

void RepoTreeModelTest::ordering()
{
    QFETCH(int, sortOrder);
    QFETCH(QStringList, expected);

    SettingsManager settings;
    settings.setRepoSortOrder(sortOrder);
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon, nullptr, &settings);
    tree.model.setRepos({serverRepo("1", "a", "repo", 100), serverRepo("2", "b", "repo", 300),
                         serverRepo("3", "C", "repo", 200), serverRepo("4", "a", "repo", 200)});
    tree.search(QString());

    const QModelIndex mine = topLevelNamed(tree.proxy, "My Libraries");
    QCOMPARE(childNames(tree.proxy, mine), expected);
    const QModelIndex recent = topLevelNamed(tree.proxy, "Recently Updated");
    QCOMPARE(childNames(tree.proxy, recent), expected);
    QCOMPARE(mine.row(), 1);

    // Times of equal names: the newer "a" first.
    if (sortOrder == 1) {
        const QModelIndex firstA = tree.proxy.index(1, 0, mine);
        auto *item
                = static_cast<RepoItem *>(tree.model.itemFromIndex(tree.proxy.mapToSource(firstA)));
        QCOMPARE(item->repo().mtime, qint64(200));
    }
    settings.setRepoSortOrder(0);
}

void RepoTreeModelTest::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("one word") << "alpha" << QStringList{"ALPHA beta", "Project Alpha"};
    QTest::newRow("letter case ignored") << "ALPHA" << QStringList{"ALPHA beta", "Project Alpha"};
    QTest::newRow("two words in order") << "pro alp" << QStringList{"Project Alpha"};
    QTest::newRow("two words reversed") << "alp pro" << QStringList{};
    QTest::newRow("plus taken literally") << "a+b" << QStringList{"a+b notes"};
    QTest::newRow("lone parenthesis") << "(" << QStringList{"Work (old)"};
    QTest::newRow("dot taken literally") << "." << QStringList{"readme.txt"};
    QTest::newRow("blanks only") << "   " << QStringList{"ALPHA beta", "Photos",    "Project Alpha",
                                                         "Work (old)", "a+b notes", "aab",
                                                         "readme.txt"};
}

void RepoTreeModelTest::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    std::vector<ServerRepo> list;
    const QStringList names{"Photos",     "a+b notes",     "aab",       "Work (old)",
                            "readme.txt", "Project Alpha", "ALPHA beta"};
    for (const QString &name : names)
        list.push_back(serverRepo(name, name));
    tree.model.setRepos(list);
    tree.search(text);

    QCOMPARE(tree.proxy.hasFilter(), !text.trimmed().isEmpty());
    QStringList visible = childNames(tree.proxy, topLevelNamed(tree.proxy, "My Libraries"));
    visible.sort();
    QCOMPARE(visible, shown);
    // Every category stays, also without matches.
    QCOMPARE(tree.proxy.rowCount(), 5);
    QCOMPARE(tree.model.myLibrariesCategory()->matchedReposCount(), int(shown.size()));
}

void RepoTreeModelTest::categoriesOrderedByMatches()
{
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    ServerRepo shared1 = serverRepo("s1", "x shared one", "srepo", 1);
    ServerRepo shared2 = serverRepo("s2", "x shared two", "srepo", 2);
    ServerRepo shared3 = serverRepo("s3", "x shared three", "srepo", 3);
    std::vector<ServerRepo> list{shared1, shared2, shared3, serverRepo("m1", "mine x", "repo", 4)};
    // A group of five libraries, none matching: groups count all of theirs.
    for (int i = 0; i < 5; ++i)
        list.push_back(groupRepo(QString("g%1").arg(i), "group lib", 5, "G", 10 + i));
    tree.model.setRepos(list);

    tree.search("x");
    // Matches: Shared with groups 5 (unfiltered), Recently Updated 4 (of its
    // nine), Shared with me 3, My Libraries 1, Synced Libraries 0.
    QCOMPARE(topLevelNames(tree.proxy),
             (QStringList{"Shared with groups", "Recently Updated", "Shared with me",
                          "My Libraries", "Synced Libraries"}));
    QCOMPARE(tree.model.sharedWithGroupsCategory()->matchedReposCount(), 5);

    tree.search(QString());
    QCOMPARE(topLevelNames(tree.proxy),
             (QStringList{"Recently Updated", "My Libraries", "Shared with me",
                          "Shared with groups", "Synced Libraries"}));
}

void RepoTreeModelTest::countsUnderAFilter()
{
    FakeRepoTreeDaemon daemon;
    RepoTreeModel model(daemon.service(), nullptr);
    std::vector<ServerRepo> list;
    for (int i = 0; i < 12; ++i) {
        const QString id = QString("l%1").arg(i);
        list.push_back(serverRepo(id, i < 2 ? "match " + id : id));
        // Synced: l0 (a match) and l5, l6 (no match).
        if (i == 0 || i == 5 || i == 6)
            daemon.sync(id);
    }
    model.setRepos(list);
    QVERIFY(daemon.refresh());

    auto counts = model.categoryCounts(model.myLibrariesCategory());
    QCOMPARE(counts.synced, 3);
    QCOMPARE(counts.total, 12);

    model.onFilterTextChanged("match");
    counts = model.categoryCounts(model.myLibrariesCategory());
    // Both figures over the two matches: never "3/2".
    QCOMPARE(counts.synced, 1);
    QCOMPARE(counts.total, 2);

    // A new list forgets the counts until the next filter text.
    model.setRepos(list);
    counts = model.categoryCounts(model.myLibrariesCategory());
    QCOMPARE(counts.synced, 3);
    QCOMPARE(counts.total, 12);
}

void RepoTreeModelTest::nothingAskedWhileHiddenOrFolded()
{
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    tree.model.setRepos({serverRepo("a", "A", "repo", 1), serverRepo("s", "S", "srepo", 2)});
    tree.view.expandAll();
    QVERIFY(daemon.refresh());
    // The new list asked for the daemon's list once: the tree's list and
    // the round of its states share one read.
    QCOMPARE(daemon.tables.calls("lumivar_get_repo_list"), 1);
    // Synced after the list's answer.
    daemon.sync("a", "uploading");
    daemon.sync("s", "downloading");
    daemon.tables.clearCalls();

    // Unfolded but hidden, then seen with every category folded: several
    // intervals pass without a call.
    QTest::qWait(1500);
    tree.view.show();
    tree.view.collapseAll();
    QTest::qWait(1500);
    QCOMPARE(daemon.tables.callLog().size(), size_t(0));

    // One category unfolded: its library is read, the other is not.
    tree.view.expand(topLevelNamed(tree.proxy, "Shared with me"));
    QTRY_VERIFY(daemon.asked("lumivar_get_repo_sync_task", "s") >= 1);
    auto *shared = static_cast<RepoItem *>(tree.model.sharedWithMeCategory()->child(0));
    QTRY_COMPARE(shared->localRepo().syncStateStr, QString("downloading"));
    QCOMPARE(daemon.asked("lumivar_get_repo_sync_task", "a"), 0);
    QVERIFY(daemon.tables.calls("lumivar_get_clone_tasks") >= 1);
    // A collapsed category's rows keep their old state (also the same
    // library's row under Recently Updated).
    QVERIFY(!static_cast<RepoItem *>(tree.model.recentlyUpdatedCategory()->child(0))
                     ->localRepo()
                     .isValid());
    for (RepoItem *row : rowsOf(tree.model, "a"))
        QVERIFY(!row->localRepo().isValid());

    // Hidden again: nothing more.
    tree.view.hide();
    QVERIFY(daemon.settle());
    const size_t before = daemon.tables.callLog().size();
    QTest::qWait(1500);
    QCOMPARE(daemon.tables.callLog().size(), before + 0);
}

void RepoTreeModelTest::twoTreesAndTheDetailsCostOneRound()
{
    FakeRepoTreeDaemon daemon;
    daemon.sync("a", "uploading");
    daemon.sync("b");
    ModelTree first(daemon);
    ModelTree second(daemon);
    for (ModelTree *tree : {&first, &second}) {
        tree->view.show();
        tree->model.setRepos({serverRepo("a", "A"), serverRepo("b", "B"), serverRepo("c", "C")});
        tree->view.expandAll();
    }
    RepoDetailDialog details(serverRepo("a", "A"), daemon.service());
    details.show();
    QVERIFY(daemon.refresh());
    daemon.tables.clearCalls();

    QTest::qWait(3200);
    // A round each second, whoever shows the libraries: the daemon's list
    // once and each synced library's state once per round.
    const int rounds = daemon.tables.calls("lumivar_get_repo_list");
    QVERIFY2(rounds >= 2 && rounds <= 5, qPrintable(QString::number(rounds)));
    QCOMPARE(daemon.asked("lumivar_get_repo_sync_task", "a"), rounds);
    QCOMPARE(daemon.asked("lumivar_get_repo_sync_task", "b"), rounds);
    QCOMPARE(daemon.asked("lumivar_get_repo_sync_task", "c"), 0);
    QVERIFY(daemon.tables.calls("lumivar_get_clone_tasks") <= rounds + 1);
    QCOMPARE(daemon.tables.calls("lumivar_get_repo"), 0);
    QCOMPARE(daemon.tables.connections(), 1);
}

void RepoTreeModelTest::syncNowShowsInitializing()
{
    FakeRepoTreeDaemon daemon;
    daemon.sync("a");
    ModelTree tree(daemon);
    tree.view.show();
    tree.model.setRepos({serverRepo("a", "A"), serverRepo("b", "B")});
    tree.view.expandAll();
    QVERIFY(daemon.refresh());

    tree.model.updateRepoItemAfterSyncNow("a");
    const auto rows = rowsOf(tree.model, "a");
    QCOMPARE(rows.size(), 3); // My Libraries, Recently Updated, Synced
    for (RepoItem *row : rows) {
        QCOMPARE(row->localRepo().syncState, LocalRepo::SyncStateSyncing);
        QCOMPARE(row->localRepo().syncStateStr, QString("sync initializing"));
    }
    // The unsynced library is left as it is.
    QVERIFY(!rowsOf(tree.model, "b").first()->syncNowClicked());

    // The next round, before the daemon began, leaves the rows alone.
    daemon.sync("a", "waiting for sync");
    QVERIFY(daemon.refresh());
    for (RepoItem *row : rows)
        QCOMPARE(row->localRepo().syncStateStr, QString("sync initializing"));
    // An interval later they read the daemon again.
    QTRY_COMPARE(rows.first()->localRepo().syncStateStr, QString("waiting for sync"));
    for (RepoItem *row : rows)
        QVERIFY(!row->syncNowClicked());
}

void RepoTreeModelTest::downloadTaskOfAnUnsyncedLibrary()
{
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    tree.view.show();
    tree.model.setRepos({serverRepo("a", "A")});
    tree.view.expandAll();
    QVERIFY(daemon.refresh());

    daemon.addCloneTask("other", "fetch");
    daemon.addCloneTask("a", "fetch");
    daemon.tables.setTransfer("a", {"data", 0, 40, 100});
    QSignalSpy changed(&tree.model, &RepoTreeModel::repoStatusChanged);
    QVERIFY(daemon.refresh());
    RepoItem *row = rowsOf(tree.model, "a").first();
    QCOMPARE(row->cloneTask().state, QString("fetch"));
    QCOMPARE(row->cloneTask().stateStr, QString("Downloading files...40%"));
    QVERIFY(!row->repoDownloadable());
    QCOMPARE(changed.size(), 2); // its two rows

    // Done: the library is synced now, the task is gone from the row.
    daemon.addCloneTask("a", "done");
    daemon.sync("a");
    QVERIFY(daemon.refresh());
    QVERIFY(!row->cloneTask().isValid());
    QVERIFY(row->localRepo().isValid());
    QVERIFY(!row->repoDownloadable());

    daemon.unsync("a");
    daemon.addCloneTask("a", "canceled");
    QVERIFY(daemon.refresh());
    QVERIFY(!row->localRepo().isValid());
    QVERIFY(row->repoDownloadable());
}

void RepoTreeModelTest::unansweredRoundChangesNothing()
{
    FakeRepoTreeDaemon daemon(300, 1000);
    daemon.sync("a");
    ModelTree tree(daemon);
    tree.view.show();
    tree.model.setRepos({serverRepo("a", "A")});
    tree.view.expandAll();
    QVERIFY(daemon.refresh());
    QVERIFY(rowsOf(tree.model, "a").first()->localRepo().isValid());

    // A daemon that does not answer in time tells nothing.
    daemon.unsync("a");
    daemon.tables.hold("lumivar_get_repo_list");
    QSignalSpy changed(&tree.model, &QAbstractItemModel::dataChanged);
    QTRY_VERIFY(!daemon.service()->isAnswering());
    QTest::qWait(500);
    QCOMPARE(changed.size(), 0);
    QVERIFY(rowsOf(tree.model, "a").first()->localRepo().isValid());

    // Answering again: the library is not synced any more.
    daemon.tables.release();
    QTRY_VERIFY(!rowsOf(tree.model, "a").first()->localRepo().isValid());
    QVERIFY(changed.size() > 0);
}

void RepoTreeModelTest::categoryRowsRepaintWithTheirCounts()
{
    // A category row reads "synced/total" when painted: once one of its
    // rows turns synced, the row itself must be repainted, under a group
    // also "Shared with groups".
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    tree.view.show();
    tree.model.setRepos({serverRepo("demo", "Demo Library"), serverRepo("b", "B"),
                         serverRepo("c", "C"), groupRepo("g", "Group Lib", 7, "Team")});
    tree.view.expandAll();
    QVERIFY(daemon.refresh());
    QCOMPARE(tree.model.categoryCounts(tree.model.myLibrariesCategory()).synced, 0);

    QSignalSpy changed(&tree.proxy, &QAbstractItemModel::dataChanged);
    auto repainted = [&](RepoCategoryItem *category) {
        const QModelIndex shown = tree.model.viewIndex(category->index());
        for (const QList<QVariant> &args : changed) {
            const QModelIndex from = args[0].toModelIndex();
            const QModelIndex to = args[1].toModelIndex();
            if (from.parent() == shown.parent() && from.row() <= shown.row()
                && shown.row() <= to.row())
                return true;
        }
        return false;
    };
    daemon.sync("demo");
    daemon.sync("g");
    QVERIFY(daemon.refresh());
    const auto mine = tree.model.categoryCounts(tree.model.myLibrariesCategory());
    QCOMPARE(mine.synced, 1);
    QCOMPARE(mine.total, 3);
    QVERIFY(repainted(tree.model.myLibrariesCategory()));
    QVERIFY(repainted(tree.model.recentlyUpdatedCategory()));
    QVERIFY(repainted(tree.model.sharedWithGroupsCategory()));
    auto *team = static_cast<RepoCategoryItem *>(tree.model.sharedWithGroupsCategory()->child(0));
    QVERIFY(repainted(team));
    QVERIFY(!repainted(tree.model.sharedWithMeCategory()));

    // A round that changes nothing repaints no category.
    changed.clear();
    QVERIFY(daemon.refresh());
    QVERIFY(!repainted(tree.model.myLibrariesCategory()));
}

void RepoTreeModelTest::unsyncedLibraryLeavesSyncedLibraries()
{
    // The daemon synced "a" and "sub" (a synced sub-folder, listed by the
    // server as such); "a" is unsynced while the tree is folded: the next
    // list places it from what the daemon said before, and the daemon's
    // answer takes it out again.
    FakeRepoTreeDaemon daemon;
    daemon.sync("a");
    ModelTree tree(daemon);
    tree.view.show();
    ServerRepo sub = serverRepo("sub", "Sub");
    sub.parentRepoId = "a";
    sub.parentPath = "/docs";
    const std::vector<ServerRepo> list{serverRepo("a", "A"), serverRepo("b", "B"), sub};
    tree.model.setRepos(list);
    QVERIFY(daemon.refresh());
    QStringList synced = childNames(tree.proxy, topLevelNamed(tree.proxy, "Synced Libraries"));
    synced.sort();
    QCOMPARE(synced, (QStringList{"A", "Sub"}));

    daemon.unsync("a");
    tree.model.setRepos(list);
    QCOMPARE(tree.model.syncedCategory()->rowCount(), 2);
    QVERIFY(daemon.refresh());
    QCOMPARE(childNames(tree.proxy, topLevelNamed(tree.proxy, "Synced Libraries")),
             QStringList{"Sub"});
    for (RepoItem *row : rowsOf(tree.model, "a"))
        QVERIFY(!row->localRepo().isValid());
    QCOMPARE(tree.model.categoryCounts(tree.model.syncedCategory()).total, 1);
}

void RepoTreeModelTest::countsFollowRowsWithoutAFilter()
{
    // The libraries tab applies the search text to every new list, an empty
    // one too, before the daemon answered: the rows the answer adds must
    // count, and a cleared filter leaves no count of its own behind.
    FakeRepoTreeDaemon daemon;
    daemon.sync("a");
    daemon.sync("b");
    ModelTree tree(daemon);
    daemon.tables.hold("lumivar_get_repo_list");
    tree.model.setRepos({serverRepo("a", "Alpha"), serverRepo("b", "Beta"), serverRepo("c", "C")});
    tree.search(QString());
    QTRY_COMPARE(daemon.tables.heldCalls(), 1);
    daemon.tables.release();
    QTRY_COMPARE(tree.model.categoryCounts(tree.model.syncedCategory()).synced, 2);
    QCOMPARE(tree.model.categoryCounts(tree.model.syncedCategory()).total, 2);

    tree.search("alp");
    QCOMPARE(tree.model.categoryCounts(tree.model.myLibrariesCategory()).total, 1);
    QCOMPARE(tree.model.categoryCounts(tree.model.syncedCategory()).total, 1);
    tree.search("   ");
    QCOMPARE(tree.model.categoryCounts(tree.model.myLibrariesCategory()).total, 3);
    QCOMPARE(tree.model.categoryCounts(tree.model.syncedCategory()).total, 2);
    QVERIFY(!tree.model.syncedCategory()->hasMatchedCount());
}

void RepoTreeModelTest::itemsAreOnlySelectableAndEnabled()
{
    // No row may be dragged, dropped on as an item or edited: files dropped
    // on a library row are the view's own business.
    FakeRepoTreeDaemon daemon;
    ModelTree tree(daemon);
    tree.model.setRepos({serverRepo("a", "A"), groupRepo("g", "G", 7, "Team")});
    const Qt::ItemFlags expected = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    int rows = 0;
    std::function<void(const QModelIndex &)> check = [&](const QModelIndex &parent) {
        for (int row = 0; row < tree.proxy.rowCount(parent); ++row) {
            const QModelIndex index = tree.proxy.index(row, 0, parent);
            QCOMPARE(tree.proxy.flags(index), expected);
            QCOMPARE(tree.model.flags(tree.proxy.mapToSource(index)), expected);
            ++rows;
            check(index);
        }
    };
    check(QModelIndex());
    // 5 categories, the group category, and A (mine, recent) and G (group,
    // recent).
    QCOMPARE(rows, 10);
}

QTEST_MAIN(RepoTreeModelTest)
#include "test_repo_tree_model.moc"
