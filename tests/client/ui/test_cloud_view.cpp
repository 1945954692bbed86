// The main panel follows the current account: the tabs its server offers,
// the drop area, the quota bar and the header; it reads the daemon's rates
// only while its window is visible and says so when the daemon does not
// answer. Its footer and library list follow the services it is handed.
#include "cloud-view.h"
#include "create-repo-dialog.h"
#include "lumivar-tab-widget.h"
#include "main-window-fakes.h"
#include "repo-tree-items.h"
#include "repo-tree-model.h"
#include "repos-tab.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Takes the account by value and returns a copy with the server's pro, file-search and
// any-folder-sync flags set; the caller's account is left unchanged.
Account withFeatures(Account account, bool pro, bool fileSearch, bool noAnyFolder = false)
{
    account.serverInfo.proEdition = pro;
    account.serverInfo.fileSearch = fileSearch;
    account.serverInfo.disableSyncWithAnyFolder = noAnyFolder;
    return account;
}

// Tab titles are read from each tab's tooltip, in bar order, so a test can compare the whole tab
// list at once.
QStringList tabTitles(CloudView &panel)
{
    QStringList titles;
    LumivarTabBar *bar = panel.tabWidget()->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        titles.append(bar->tabToolTip(i));
    return titles;
}

// Sends a drag carrying `urls` to the drop area; whether it was accepted.
bool dragOver(QWidget *area, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    // sendEvent delivers the enter event synchronously, so isAccepted reports the drop area's
    // decision as soon as the call returns.
    return enter.isAccepted();
}

} // namespace

// The environment is installed once for the whole run, while its store is opened before and closed
// after each test, so every test starts with no account saved.
class CloudViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }
    void init() { QVERIFY(m_env.open()); }
    void cleanup() { m_env.close(); }

    void tabsFollowTheServersFeatures();
    void dropAreaTakesOneExistingFolder();
    void noDropAreaWhereSyncWithAnyFolderIsDisabled();
    void downloadTasksOpenFromTheFooter();
    void ratesOnlyWhileVisible();
    void quotaBarFollowsTheAccount();
    void followsTheServicesItIsHanded();

private:
    MainWindowEnvironment m_env;
};

void CloudViewTest::tabsFollowTheServersFeatures()
{
    CloudView panel(m_env.collaborators());
    // With no account saved, the panel shows only the two tabs that do not depend on server
    // features.
    QCoreApplication::processEvents();
    QCOMPARE(tabTitles(panel), (QStringList{"Libraries", "Starred"}));

    const QStringList all{"Libraries", "Starred", "Activities", "Search"};
    // saveAccount makes this the current account, and the tabs change without any event
    // processing, since the check comes right after.
    m_env.store->saveAccount(
            withFeatures(MainWindowEnvironment::account("pro@x.test"), true, true));
    QCOMPARE(tabTitles(panel), all);
    // Index 3 is the Search tab, which appears only when both the pro and file-search flags are
    // set.
    QCOMPARE(panel.tabWidget()->tabBar()->normalIcon(3),
             QStringLiteral(":/images/tabs/search-normal.png"));

    m_env.store->saveAccount(
            withFeatures(MainWindowEnvironment::account("plain@y.test", "y.test"), false, false));
    QCOMPARE(tabTitles(panel), (QStringList{"Libraries", "Starred"}));

    // Back: both return, in their order, with their own icons.
    m_env.store->saveAccount(
            withFeatures(MainWindowEnvironment::account("pro@x.test"), true, true));
    // Going back to a pro server must restore Activities and Search in their fixed slots, 2 and 3,
    // each with its own icon, not merely add them at the end.
    QCOMPARE(tabTitles(panel), all);
    QCOMPARE(panel.tabWidget()->tabBar()->normalIcon(2),
             QStringLiteral(":/images/tabs/history-normal.png"));

    // A professional server without file search: three tabs.
    m_env.store->saveAccount(
            withFeatures(MainWindowEnvironment::account("pro@z.test", "z.test"), true, false));
    QCOMPARE(tabTitles(panel), (QStringList{"Libraries", "Starred", "Activities"}));
}

void CloudViewTest::dropAreaTakesOneExistingFolder()
{
    m_env.store->saveAccount(MainWindowEnvironment::account("me@x.test"));
    CloudView panel(m_env.collaborators());
    panel.show();
    QCoreApplication::processEvents();
    // The drop area and its inner frame are found by object name; the inner frame's style sheet
    // shows the highlight state.
    auto *area = panel.findChild<QWidget *>("mDropArea");
    auto *inner = panel.findChild<QFrame *>("mDropInner");
    QVERIFY(area->isVisible());
    QVERIFY(!panel.findChild<QPushButton *>("mSelectFolderBtn")->accessibleName().isEmpty());

    // A real temporary folder with a file in it, so the refused cases include both an existing
    // file and a missing path under a folder that exists.
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    struct Case
    {
        const char *name;
        QList<QUrl> urls;
    };
    // A drag is refused unless it carries exactly one URL naming a local folder that exists.
    const QList<Case> refused{
            {"two folders", {folder, QUrl::fromLocalFile(QDir::tempPath())}},
            {"a file", {QUrl::fromLocalFile(file)}},
            {"a web link", {QUrl("https://x.test/folder")}},
            {"a missing folder", {QUrl::fromLocalFile(dir.filePath("gone"))}},
    };
    for (const Case &c : refused) {
        QVERIFY2(!dragOver(area, c.urls), c.name);
        // A refused drag must also leave the inner frame without the highlight colour.
        QVERIFY2(!inner->styleSheet().contains("#0000EE"), c.name);
    }

    QVERIFY(dragOver(area, {folder}));
    QVERIFY(inner->styleSheet().contains("#0000EE"));
    // Leaving the area must put back the normal border colour after an accepted drag.
    QDragLeaveEvent leave;
    QApplication::sendEvent(area, &leave);
    QVERIFY(inner->styleSheet().contains("#E4E4E4"));

    QVERIFY(dragOver(area, {folder}));
    QMimeData data;
    data.setUrls({folder});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    // A drop also resets the highlight, just as leaving does.
    QVERIFY(inner->styleSheet().contains("#E4E4E4"));
    // The create-library dialog opens on the dropped folder, for the account.
    auto *created = panel.findChild<CreateRepoDialog *>();
    QVERIFY(created && created->isVisible());
    // The dialog's folder is the dropped path, and the library name defaults to that folder's last
    // path component.
    QCOMPARE(created->findChild<QLineEdit *>("mDirectory")->text(), dir.path());
    QCOMPARE(created->findChild<QLineEdit *>("mName")->text(), QDir(dir.path()).dirName());
    created->close();

    // Only on the Libraries tab.
    panel.tabWidget()->tabBar()->setCurrentIndex(1);
    QVERIFY(!area->isVisible());
}

void CloudViewTest::noDropAreaWhereSyncWithAnyFolderIsDisabled()
{
    // The third flag turns off sync with any folder, which hides the drop area even for a current
    // account.
    m_env.store->saveAccount(
            withFeatures(MainWindowEnvironment::account("me@x.test"), false, false, true));
    CloudView panel(m_env.collaborators());
    panel.show();
    QCoreApplication::processEvents();
    QVERIFY(!panel.findChild<QWidget *>("mDropArea")->isVisible());
    // With the drop area hidden, the footer is expected to carry exactly this top-border style.
    QCOMPARE(panel.findChild<QFrame *>("mFooter")->styleSheet(),
             QStringLiteral("QFrame#mFooter { border-top: 1px solid #DCDCDE; }"));

    // Without any account there is nothing to make a library for.
    CloudView noAccount(m_env.collaborators());
    // The panel is built while an account exists; the account is removed before the call, so
    // showCreateRepoDialog must find no account and create no dialog.
    m_env.store->removeAccount(m_env.store->currentAccount());
    noAccount.showCreateRepoDialog(QDir::tempPath());
    QVERIFY(!noAccount.findChild<CreateRepoDialog *>());
}

void CloudViewTest::ratesOnlyWhileVisible()
{
    FakeRepoTreeDaemon &daemon = *m_env.daemon;
    QWidget window;
    // The panel is a child of the window, so hiding or showing the window is what makes the panel
    // invisible or visible.
    auto *panel = new CloudView(m_env.collaborators(), &window);
    auto *download = panel->findChild<QLabel *>("mDownloadRate");
    auto *upload = panel->findChild<QLabel *>("mUploadRate");
    // Before any read has been answered, the rate labels show zero.
    QCOMPARE(download->text(), QStringLiteral("0 kB/s"));
    // The first figure goes to upload and the second to download: 2621440 / 1048576 = 2.5 gives
    // "2.5 MB/s", and 524288 / 1024 = 512 gives "512 kB/s".
    daemon.tables.setRates(524288, 2621440);
    // Upload-rate reads serve as the count of rate polls made.
    auto reads = [&daemon] {
        return daemon.tables.calls("lumivar_get_upload_rate");
    };

    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(download->text(), QStringLiteral("2.5 MB/s"), 3000);
    QCOMPARE(upload->text(), QStringLiteral("512 kB/s"));

    // In the tray: no calls at all.
    window.hide();
    QVERIFY(daemon.settle());
    const int hidden = reads();
    // Waiting 2.2 s with the window hidden must add no reads; the count is taken only after
    // settle, so a reply still pending at hide time cannot skew it.
    QTest::qWait(2200);
    QCOMPARE(reads(), hidden);
    // Even an explicit refreshStatusBar must not read the rates while the panel is hidden.
    panel->refreshStatusBar();
    QVERIFY(daemon.settle());
    QCOMPARE(reads(), hidden);

    // A failed read changes nothing; no answer at all reads "not running",
    // and the rates come back with the daemon.
    window.show();
    // A plain failed read of the download rate keeps the last shown text instead of blanking it.
    daemon.tables.fail("lumivar_get_download_rate");
    panel->refreshTransferRate();
    QVERIFY(daemon.settle());
    QCOMPARE(download->text(), QStringLiteral("2.5 MB/s"));
    // The null failure text together with the held upload read is the case the test expects to
    // show "not running", with the daemon service's not-running text as the tooltip.
    daemon.tables.fail("lumivar_get_download_rate", QString());
    daemon.tables.hold("lumivar_get_upload_rate");
    QTRY_COMPARE(download->text(), QStringLiteral("not running"));
    QCOMPARE(upload->text(), QStringLiteral("not running"));
    QCOMPARE(download->toolTip(), DaemonService::notRunningText());
    daemon.tables.setRates(0, 0);
    // Releasing the held call with zero rates brings the labels back to "0 kB/s", so the
    // not-running state clears once the daemon answers again.
    daemon.tables.release();
    QTRY_COMPARE(download->text(), QStringLiteral("0 kB/s"));
}

void CloudViewTest::quotaBarFollowsTheAccount()
{
    CloudView panel(m_env.collaborators());
    panel.show();
    QCoreApplication::processEvents();
    auto *bar = panel.findChild<QProgressBar *>("mStorageUsage");
    QVERIFY(!bar->isVisible());

    Account account = MainWindowEnvironment::account("me@x.test");
    m_env.store->saveAccount(account);
    // An account with no quota information keeps the bar hidden.
    QVERIFY(!bar->isVisible()); // no quota known

    AccountInfo info;
    // 2700 GB used of 3000 GB is 0.9, which on the bar's 0–1000 scale is 900; the tooltip shows
    // both figures to one decimal place.
    info.totalStorage = 3000LL * 1000 * 1000 * 1000;
    info.usedStorage = 2700LL * 1000 * 1000 * 1000;
    m_env.store->updateAccountInfo(account, info);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 900);
    QCOMPARE(bar->toolTip(), QStringLiteral("2700.0GB/3000.0GB"));
    // At this 90% usage the bar's style sheet carries the red colour, and the bar shows no
    // percentage text.
    QVERIFY(bar->styleSheet().contains("#FF2A2A"));
    QVERIFY(!bar->isTextVisible());

    // Another account's information leaves the bar alone.
    Account other = MainWindowEnvironment::account("other@y.test", "y.test");
    // Saving "other" and then "account" again leaves "account" current, so the update for "other"
    // below must not touch the bar.
    m_env.store->saveAccount(other);
    m_env.store->saveAccount(account);
    info.usedStorage = 0;
    m_env.store->updateAccountInfo(other, info);
    QCOMPARE(bar->value(), 900);

    // Signed out: no bar.
    m_env.store->clearAccountToken(account);
    QVERIFY(!bar->isVisible());
}

void CloudViewTest::followsTheServicesItIsHanded()
{
    m_env.store->saveAccount(MainWindowEnvironment::account("me@x.test", "x.test"));
    CloudView panel(m_env.collaborators());
    panel.show();
    QCoreApplication::processEvents();

    auto *status = panel.findChild<QToolButton *>("mServerStatusBtn");
    const QUrl url("https://x.test/api2/ping/");
    // A success and then a failure for the same URL show the status button with the no-server
    // tooltip; a later success hides it again.
    m_env.serverStatus->updateOnSuccessfulRequest(url);
    m_env.serverStatus->updateOnFailedRequest(url);
    QVERIFY(status->isVisible());
    QCOMPARE(status->toolTip(), QStringLiteral("no server connected"));
    m_env.serverStatus->updateOnSuccessfulRequest(url);
    QVERIFY(!status->isVisible());

    std::vector<ServerRepo> repos(1);
    repos[0].id = "1";
    repos[0].name = "Photos";
    repos[0].type = "repo";
    repos[0].permission = "rw";
    // Emitting refreshSuccess on the repos service handed to the panel must reach the Libraries
    // tab's model directly.
    emit m_env.repos.refreshSuccess(repos);
    QStringList names;
    // Names are collected without repeats, so the check holds however many rows in the tree show
    // the same library.
    qobject_cast<ReposTab *>(panel.page(0))->model()->forEachRepoItem([&](RepoItem *row) {
        if (!names.contains(row->repo().name))
            names << row->repo().name;
    });
    QCOMPARE(names, QStringList{"Photos"});
}

void CloudViewTest::downloadTasksOpenFromTheFooter()
{
    // Signed out or in, on every tab: the footer's button opens the
    // download tasks, by pointer and by keyboard.
    CloudView panel(m_env.collaborators());
    panel.show();
    QCoreApplication::processEvents();
    // The footer button is checked before any account exists and again after sign-in on another
    // tab, by mouse and then by keyboard.
    QToolButton *button = panel.downloadTasksButton();
    QVERIFY(button->isVisible());
    QCOMPARE(button->accessibleName(), QStringLiteral("Download tasks"));
    QCOMPARE(button->toolTip(), QStringLiteral("Download tasks"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Each open of the dialog is recorded as an event string in the environment, which is what the
    // test counts.
    QCOMPARE(m_env.events, QStringList{"dialog: download tasks"});

    m_env.store->saveAccount(MainWindowEnvironment::account("me@x.test"));
    panel.tabWidget()->tabBar()->setCurrentIndex(1);
    QVERIFY(button->isVisible());
    // StrongFocus lets the button take keyboard focus, so the Space key press below can activate
    // it.
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(m_env.events.filter("download tasks").size(), 2);
}

// QTEST_MAIN supplies main(); the moc include compiles the meta-object code for the Q_OBJECT class
// declared in this .cpp file.
QTEST_MAIN(CloudViewTest)
#include "test_cloud_view.moc"
