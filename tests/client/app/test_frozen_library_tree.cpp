// The library tree of the real client while its daemon is stopped: its
// refresh rounds, folding and unfolding a category, selecting a library,
// the filter and the refresh button each leave the GUI thread within
// 100 ms; once the daemon runs again the tree follows what it says (a
// library unsynced meanwhile reads as not synced).
#include "client-services.h"
#include "cloud-view.h"
#include "frozen-client-fixture.h"
#include "lumivar-rpc-client.h"
#include "main-window.h"
#include "repo-tree-items.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "search-bar.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

namespace {

RepoItem *frozenTreeRow(RepoCategoryItem *category, const QString &name)
{
    for (int row = 0; row < category->rowCount(); ++row) {
        QStandardItem *child = category->child(row);
        if (child && child->type() == RepoItemType
            && static_cast<RepoItem *>(child)->repo().name == name)
            return static_cast<RepoItem *>(child);
    }
    return nullptr;
}

} // namespace

class FrozenLibraryTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void treeAnswersWhileTheDaemonIsStopped();

private:
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenLibraryTreeTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenLibraryTreeTest::cleanup()
{
    m_client.reset();
}

void FrozenLibraryTreeTest::treeAnswersWhileTheDaemonIsStopped()
{
    MainWindow *window = m_client->mainWindow();
    window->show();
    ReposTab *tab = m_client->librariesTab();
    QVERIFY(tab);
    RepoTreeView *view = tab->treeView();
    RepoTreeModel *model = tab->model();
    // The libraries were made after the first list.
    window->cloudView()->onRefreshClicked();
    QTRY_COMPARE_WITH_TIMEOUT(model->syncedCategory()->rowCount(), 2, 20000);
    // My Libraries as the view shows it now (a new list makes the
    // categories anew).
    auto mineShown = [model] {
        return model->viewIndex(model->myLibrariesCategory()->index());
    };
    view->expandIndex(mineShown(), true);
    QTRY_VERIFY_WITH_TIMEOUT(
            frozenTreeRow(model->myLibrariesCategory(), "Photos")
                    && frozenTreeRow(model->myLibrariesCategory(), "Photos")->localRepo().isValid(),
            10000);

    QVERIFY(m_client->stopDaemon());
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });
    QElapsedTimer stopped;
    stopped.start();
    int step = 0;
    while (stopped.elapsed() < 6000) {
        // The refresh rounds come by themselves while each input is watched.
        QVERIFY(m_client->expectResponsive([&] {
            switch (step++ % 5) {
            case 0:
                view->collapseIndex(mineShown(), true);
                break;
            case 1:
                view->expandIndex(mineShown(), true);
                break;
            case 2:
                tab->searchBar()->setText(tab->searchBar()->text().isEmpty() ? "Doc" : "");
                break;
            case 3:
                window->cloudView()->onRefreshClicked();
                break;
            case 4:
                if (RepoItem *row = frozenTreeRow(model->syncedCategory(), "Documents"))
                    view->setCurrentIndex(model->viewIndex(row->index()));
                break;
            }
        }));
    }
    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());

    // Running again: the tree follows the daemon.
    tab->searchBar()->clear();
    view->expandIndex(model->viewIndex(model->myLibrariesCategory()->index()), true);
    LumivarRpcClient rpc;
    QVERIFY(rpc.tryConnectDaemon());
    QCOMPARE(rpc.removeRepo(m_client->syncedRepoIds().at(1)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(frozenTreeRow(model->myLibrariesCategory(), "Photos")
                                     && !frozenTreeRow(model->myLibrariesCategory(), "Photos")
                                                 ->localRepo()
                                                 .isValid(),
                             15000);
    RepoItem *documents = frozenTreeRow(model->myLibrariesCategory(), "Documents");
    QVERIFY(documents && documents->localRepo().isValid());
}

QTEST_MAIN(FrozenLibraryTreeTest)
#include "test_frozen_library_tree.moc"
