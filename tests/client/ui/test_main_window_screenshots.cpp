// The main window in a real X server, with the application's style sheets:
// signed out; signed in with libraries, rates and quota in the footer; the
// account menu open; a professional server's four tabs; the download tasks
// opened from the footer, and the create-library dialog over the window.
#include "account-view.h"
#include "clone-tasks-dialog.h"
#include "clone-tasks-model.h"
#include "cloud-view.h"
#include "create-repo-dialog.h"
#include "lumivar-proxy-style.h"
#include "main-window-fakes.h"
#include "main-window.h"
#include "repo-service.h"
#include "screenshot.h"
#include "style-sheets.h"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// The program's download tasks window, over a daemon of the test's.
class TasksWindowDialogs : public FakeDialogs
{
public:
    // Shows the real download tasks window in place of the fake, over the daemon the test hands
    // in.
    TasksWindowDialogs(QStringList *events, DaemonService *daemon)
        : FakeDialogs(events), m_daemon(daemon)
    { }
    void showDownloadTasks() override
    {
        // Created on the first show only. Later calls reuse the same window.
        if (!window)
            window = std::make_unique<CloneTasksDialog>(m_daemon);
        // The list is refreshed on every show, not only when the window is first created.
        window->updateTasks();
        // Show, raise and activate together bring the window to the front with keyboard focus,
        // which the footer test later checks.
        window->show();
        window->raise();
        window->activateWindow();
    }
    // Public so the test can check the window and its model after the click. It is destroyed
    // together with the dialogs object.
    std::unique_ptr<CloneTasksDialog> window;

private:
    DaemonService *m_daemon;
};

} // namespace

// Each slot opens a fresh environment, builds a main window from its collaborators and saves
// screenshots of the window or of what it opens.
class MainWindowScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        qApp->setStyleSheet(sheet);
        // The environment is installed only after the style and the sheet are in place.
        m_env.install();
    }
    void cleanupTestCase() { m_env.uninstall(); }
    void init()
    {
        QVERIFY(m_env.open());
        // Each slot starts with the first show still pending, so the window takes its default
        // place.
        MainWindow::setFirstShowPending(true);
    }
    void cleanup() { m_env.close(); }

    void signedOut();
    void signedInWithLibraries();
    void professionalServer();
    void downloadTasksFromTheFooter();

private:
    MainWindowEnvironment m_env;
};

void MainWindowScreenshotsTest::signedOut()
{
    MainWindowCollaborators collaborators = m_env.collaborators();
    // A first run with no saved account gives the signed-out screen.
    collaborators.firstRun = true;
    MainWindow window(collaborators);
    QVERIFY(!tvtest::saveScreenshot(&window, "signed-out").isNull());
}

void MainWindowScreenshotsTest::signedInWithLibraries()
{
    Account account = MainWindowEnvironment::account("alice@example.com", "files.example.com");
    // Two accounts are saved, so the account menu has more than one entry to show.
    m_env.store->saveAccount(
            MainWindowEnvironment::account("bob@example.org", "example.org", false));
    m_env.store->saveAccount(account);
    AccountInfo info;
    info.name = "Alice Liddell";
    info.email = "alice@example.com";
    // Decimal units: 62 of 100 GB is used.
    info.totalStorage = 100LL * 1000 * 1000 * 1000;
    info.usedStorage = 62LL * 1000 * 1000 * 1000;
    m_env.store->updateAccountInfo(account, info);
    // Through transferRateText these values read "512 kB/s" and "2.5 MB/s", matching rows in the
    // panel texts test.
    m_env.daemon->tables.setRates(524288, 2621440);

    MainWindowCollaborators collaborators = m_env.collaborators();
    collaborators.firstRun = true;
    MainWindow window(collaborators);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // All three start as read-write libraries. Photos is then marked encrypted and Team Documents
    // read-only, so each kind appears in the list.
    std::vector<ServerRepo> repos(3);
    for (ServerRepo &repo : repos) {
        repo.type = "repo";
        repo.permission = "rw";
    }
    repos[0].id = "1";
    repos[0].name = "My Library";
    repos[1].id = "2";
    repos[1].name = "Photos";
    repos[1].encrypted = true;
    repos[2].id = "3";
    repos[2].name = "Team Documents";
    repos[2].permission = "r";
    // Emitted directly, this stands for a successful answer from the repo service.
    emit m_env.repos.refreshSuccess(repos);
    QTest::qWait(1300); // one round of the rates
    QVERIFY(!tvtest::saveScreenshot(&window, "signed-in").isNull());

    QMenu *menu = window.cloudView()->accountView()->accountMenu();
    // The point is relative to the window and mapped to screen coordinates for the popup.
    menu->popup(window.mapToGlobal(QPoint(20, 60)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(!tvtest::saveScreenshot(menu, "account-menu").isNull());
    QMenu *submenu = menu->actions().at(0)->menu();
    // The first action is made active before its submenu opens at the menu's right edge, so the
    // menu shows which entry the submenu belongs to.
    menu->setActiveAction(menu->actions().at(0));
    submenu->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
    QVERIFY(QTest::qWaitForWindowExposed(submenu));
    QVERIFY(!tvtest::saveScreenshot(submenu, "account-submenu").isNull());
    // The submenu is hidden before its parent menu.
    submenu->hide();
    menu->hide();
}

void MainWindowScreenshotsTest::professionalServer()
{
    Account account = MainWindowEnvironment::account("carol@example.net", "example.net");
    account.serverInfo.proEdition = true;
    account.serverInfo.fileSearch = true;
    m_env.store->saveAccount(account);
    MainWindow window(m_env.collaborators());
    window.cloudView()->tabWidget();
    QVERIFY(!tvtest::saveScreenshot(&window, "professional").isNull());
}

void MainWindowScreenshotsTest::downloadTasksFromTheFooter()
{
    m_env.store->saveAccount(MainWindowEnvironment::account("alice@example.com"));
    // Three tasks, one done, one fetching and one canceled, make the footer's download tasks
    // button visible.
    m_env.daemon->addCloneTask("a", "done", "Photos");
    m_env.daemon->addCloneTask("b", "fetch", "Team Documents");
    m_env.daemon->addCloneTask("c", "canceled", "Old Notes");
    TasksWindowDialogs dialogs(&m_env.events, m_env.daemon->service());
    MainWindowCollaborators collaborators = m_env.collaborators();
    // Only the dialogs collaborator is replaced, so a click on the footer button opens a real
    // CloneTasksDialog.
    collaborators.dialogs = &dialogs;
    MainWindow window(collaborators);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolButton *button = window.cloudView()->downloadTasksButton();
    QVERIFY(button->isVisible());
    QVERIFY(!tvtest::saveScreenshot(&window, "footer-download-tasks").isNull());

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(dialogs.window);
    QVERIFY(QTest::qWaitForWindowExposed(dialogs.window.get()));
    QTRY_VERIFY(dialogs.window->isActiveWindow());
    // The rows arrive from the daemon after the window is shown, so the test polls until all three
    // are there.
    QTRY_COMPARE(dialogs.window->model()->rowCount(), 3);
    QVERIFY(!tvtest::saveScreenshot(dialogs.window.get(), "download-tasks-from-footer").isNull());
    dialogs.window->close();

    // A folder chosen in the drop area: its dialog comes up in front, with
    // the keyboard.
    window.activateWindow();
    // The main window must have focus again before the create dialog is opened, so the check below
    // shows that the dialog takes focus away from it.
    QTRY_VERIFY(window.isActiveWindow());
    QTemporaryDir folder;
    window.cloudView()->showCreateRepoDialog(folder.path());
    auto *created = window.cloudView()->findChild<CreateRepoDialog *>();
    QVERIFY(created);
    QVERIFY(QTest::qWaitForWindowExposed(created));
    QTRY_VERIFY(created->isActiveWindow());
    created->close();
}

QTEST_MAIN(MainWindowScreenshotsTest)
#include "test_main_window_screenshots.moc"
