// The Libraries tab and the create-library dialog in a real X server, with
// the application's style sheets: the tab's loading, failed, signed-out
// and tree pages, the row menu of a synced library, and the dialog plain
// and with encryption ticked.
#include "create-repo-dialog.h"
#include "lumivar-proxy-style.h"
#include "main-window-fakes.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "screenshot.h"
#include "search-bar.h"
#include "style-sheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

// Drives a ReposTab and a CreateRepoDialog through their visible states and saves a screenshot of
// each, and a null capture fails the test. The test case installs the MainWindowEnvironment once
// and sets the proxy style and the loaded sheet for the whole application. Each test opens the
// environment before it runs and closes it after. tabPages moves the tab from signed out through
// loading and failed to the tree page by saving an account and emitting the repos' refresh
// signals, then captures the context menu of three rows. createDialog captures the dialog before
// and after its encryption fields are filled.
class ReposTabScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env.install();
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        // The sheet is applied to the whole application, so every widget captured later is drawn
        // with it.
        qApp->setStyleSheet(sheet);
    }
    void cleanupTestCase() { m_env.uninstall(); }
    // If the environment fails to open, the test function fails before its body runs.
    void init() { QVERIFY(m_env.open()); }
    void cleanup() { m_env.close(); }

    void tabPages();
    void createDialog();

private:
    MainWindowEnvironment m_env;
};

void ReposTabScreenshotsTest::tabPages()
{
    FakeRepoTreeDaemon &daemon = *m_env.daemon;
    FakeRowSources rows;
    MainWindowCollaborators c = m_env.collaborators();
    // The collaborators are the environment's own, with only the row sources replaced by the local
    // fake.
    c.repoRows = &rows;
    ReposTab tab(c);
    tab.resize(420, 560);
    // No account has been saved yet in this test, so the tab starts on its signed-out page.
    QCOMPARE(tab.currentPage(), int(ReposTab::LogoutPage));
    QVERIFY(!tvtest::saveScreenshot(&tab, "signed-out").isNull());

    Account me = MainWindowEnvironment::account("me@x.test");
    me.serverInfo.proEdition = true;
    m_env.store->saveAccount(me);
    // With an account saved, a refresh puts the tab on its loading page until the repos answer.
    tab.refresh();
    QCOMPARE(tab.currentPage(), int(ReposTab::LoadingPage));
    QVERIFY(!tvtest::saveScreenshot(&tab, "loading").isNull());
    // An HTTP 500 from the repos' refresh moves the tab to its failed page.
    emit m_env.repos.refreshFailed(ApiError::fromHttpError(500));
    QCOMPARE(tab.currentPage(), int(ReposTab::FailedPage));
    QVERIFY(!tvtest::saveScreenshot(&tab, "failed").isNull());

    // docs becomes a local library and videos a clone task with a transfer entry, which give the
    // synced and downloading rows whose menus are captured below.
    daemon.tables.addLibrary({"docs", "Documents", "/home/me/Documents"});
    daemon.addCloneTask("videos", "fetch", "Videos");
    daemon.tables.setTransfer("videos", {"data", 0, 30, 100});
    // A repo of type "srepo" owned by another user backs the shared row's menu.
    ServerRepo shared = serverRepo("team", "Team handbook", "srepo");
    shared.owner = "carol@example.com";
    shared.ownerName = "Carol";
    emit m_env.repos.refreshSuccess({serverRepo("docs", "Documents"),
                                     serverRepo("photos", "Photos", "repo", 900),
                                     serverRepo("videos", "Videos", "repo", 800), shared});
    // Seen: the unfolded rows' states are read.
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // The tree page is checked only after the daemon's refresh has succeeded.
    QVERIFY(daemon.refresh());
    QCOMPARE(tab.currentPage(), int(ReposTab::TreePage));
    QVERIFY(!tvtest::saveScreenshot(&tab, "tree").isNull());

    // The row menus of the synced library, one shared with the user and
    // one being downloaded, each entry with its picture.
    const QList<QPair<QString, QString>> menus{
            {"docs", "row-menu"}, {"team", "row-menu-shared"}, {"videos", "row-menu-downloading"}};
    // Each repo id is looked up by visiting every RepoItem; QVERIFY fails the test if none
    // matches.
    for (const auto &[repoId, name] : menus) {
        RepoItem *row = nullptr;
        tab.model()->forEachRepoItem([&](RepoItem *item) {
            if (item->repo().id == repoId)
                row = item;
        });
        QVERIFY(row);
        // The row is made current through the view's index and the daemon is let settle before the
        // menu is built from the row.
        tab.treeView()->setCurrentIndex(tab.model()->viewIndex(row->index()));
        QVERIFY(daemon.settle());
        // The unique_ptr deletes each menu at the end of its iteration.
        std::unique_ptr<QMenu> menu(tab.treeView()->prepareContextMenu(row));
        // Each menu is placed at the same point relative to the tab.
        menu->move(tab.mapToGlobal(QPoint(60, 80)));
        QVERIFY(!tvtest::saveScreenshot(menu.get(), name).isNull());
    }
}

void ReposTabScreenshotsTest::createDialog()
{
    // The temporary directory is removed when the test returns; the folder inside it is created so
    // that the dialog is given a path that exists.
    QTemporaryDir dir;
    const QString folder = dir.filePath("Holiday photos");
    QVERIFY(QDir().mkpath(folder));
    CreateRepoDialog dialog(MainWindowEnvironment::account("me@x.test"), folder, nullptr,
                            m_env.daemon->service());
    QVERIFY(!tvtest::saveScreenshot(&dialog, "create-plain").isNull());
    // The fields are found by object name, and findChild returns null if a name no longer matches.
    dialog.findChild<QCheckBox *>("mEncrypteCheckBox")->setChecked(true);
    dialog.findChild<QLineEdit *>("mPassword")->setText("secret");
    dialog.findChild<QLineEdit *>("mPasswordAgain")->setText("secret");
    // After encryption is ticked, the password field must be enabled before the second capture.
    QVERIFY(dialog.findChild<QLineEdit *>("mPassword")->isEnabled());
    QVERIFY(!tvtest::saveScreenshot(&dialog, "create-encrypted").isNull());
}

QTEST_MAIN(ReposTabScreenshotsTest)
#include "test_repos_tab_screenshots.moc"
