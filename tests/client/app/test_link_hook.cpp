// What the client's services connect of the file browser: the
// file-manager extension's link commands end in the link dialogs (the
// handler asks the test server for the link; AppletActions hands it on; the
// dialog shows without a parent, deleted when closed), and the repository
// service's open paths end in the browser's window registry, whose windows
// close when another account becomes the current one; a search hit in a
// browser window opens through the opener the services hand the window,
// and the window's open of the copy is watched by the services' watcher.
#include "account-fakes.h"
#include "account-manager.h"
#include "applet-actions.h"
#include "auto-update-manager.h"
#include "client-services.h"
#include "daemon-tables.h"
#include "data-manager.h"
#include "file-browser-manager.h"
#include "file-browser-search-view.h"
#include "file-table-model.h"
#include "local-file-opener.h"
#include "lumivar-extension-handler.h"
#include "lumivar-link-dialog.h"
#include "modal-runner.h"
#include "repo-service.h"
#include "repos-info-cache.h"
#include "service-connection.h"
#include "shared-link-dialog.h"
#include "test-server.h"
#include "upload-link-dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

template<typename Dialog>
Dialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The desktop, noting what it was asked to open.
class NotingOpener : public LocalFileOpener
{
public:
    bool openWithApplication(const QString &path) override
    {
        opened.append(path);
        return true;
    }
    bool showInFileManager(const QString &path) override
    {
        opened.append("shown " + path);
        return true;
    }

    QStringList opened;
};

// Signs `account` in on the services' own store, starts the data manager
// and waits until the repository service listed the account's libraries.
bool signInAndListLibraries(ClientServices &services, const Account &account)
{
    AccountManager *accounts = services.accountManager();
    if (accounts->start() != 0)
        return false;
    accounts->saveAccount(account);
    services.startDataManager();
    QSignalSpy listed(services.repoService(), &RepoService::refreshSuccess);
    services.repoService()->refresh(true);
    return listed.wait(10000);
}

} // namespace

class LinkHookTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void extensionLinkCommandsShowTheirDialogs();
    void repositoryServiceOpensTheBrowserWindow();
    void browserSearchHitOfAnUnsyncedLibraryOpens();

private:
    tvtest::TestServer m_server;
    StoreEnvironment m_env;
    QString m_repoId;
    Account m_ann;
};

void LinkHookTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString owner = "ann@example.test";
    m_ann = Account(m_server.url("/"), owner, m_server.addUser(owner)["api_token"].toString());
    m_repoId
            = m_server.addRepo({{"owner", owner},
                                {"name", "Docs"},
                                {"tree", QJsonObject{{"files", QJsonObject{{"d/a.txt",
                                                                            "YQ=="}}}}}})["repo_id"]
                      .toString();
    QVERIFY(!m_repoId.isEmpty());
    m_env.install();
    m_env.daemon.addRepo(m_repoId,
                         {{"server-url", m_server.url("/").toString()}, {"email", owner}});
    QVERIFY(m_env.openStore());
    m_env.store->saveAccount(m_ann);
}

void LinkHookTest::cleanupTestCase()
{
    m_env.closeStore();
    m_env.uninstall();
}

void LinkHookTest::extensionLinkCommandsShowTheirDialogs()
{
    ClientServices services;
    // The daemon syncs the library for Ann's account.
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    tvtest::TableLibrary docs{m_repoId, "Docs", "/home/ann/Docs"};
    docs.properties = {{"server-url", m_server.url("/").toString()}, {"email", m_ann.username}};
    daemon.addLibrary(docs);
    std::unique_ptr<DaemonService> service = tvtest::connectedService();
    QVERIFY(service);
    AccountManager *accounts = services.accountManager();
    QCOMPARE(accounts->start(), 0);
    accounts->saveAccount(m_ann);
    ReposInfoCache cache(accounts);
    LumivarExtensionHandler handler(&cache, service.get(), accounts, services.repoService(),
                                    services.actions(), services.autoLogin());

    // Share link: the entry has none yet, so the dialog offers to make one
    // with the library's account.
    handler.generateShareLink(m_repoId, "/d/a.txt", true, false);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog<SharedLinkDialog>(), 10000);
    QPointer<SharedLinkDialog> share = shownDialog<SharedLinkDialog>();
    QVERIFY(!share->parent());
    QVERIFY(share->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(share->link(), QString());
    for (QPushButton *button : share->findChildren<QPushButton *>())
        if (button->text() == "Generate link")
            button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!share->link().isEmpty(), 10000);
    QVERIFY2(share->link().startsWith(m_server.url("/f/").toString()), qPrintable(share->link()));
    share->close();
    QTRY_VERIFY(share.isNull());

    // Internal link and upload link.
    handler.generateShareLink(m_repoId, "/d", false, true);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog<LumivarLinkDialog>(), 10000);
    QPointer<LumivarLinkDialog> internal = shownDialog<LumivarLinkDialog>();
    QVERIFY(internal->webLinkEdit()->text().startsWith(m_server.url("/smart-link/").toString()));
    QVERIFY(internal->protocolLinkEdit()->text().startsWith("tindervale://openfile?repo_id="
                                                            + m_repoId));
    internal->close();
    QTRY_VERIFY(internal.isNull());

    handler.getUploadLink(m_repoId, "d");
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog<UploadLinkDialog>(), 10000);
    QPointer<UploadLinkDialog> upload = shownDialog<UploadLinkDialog>();
    QVERIFY(upload->linkEdit()->text().startsWith(m_server.url("/u/d/").toString()));
    upload->close();
    QTRY_VERIFY(upload.isNull());
}

void LinkHookTest::repositoryServiceOpensTheBrowserWindow()
{
    // A library that is not synced here.
    const QJsonObject files{{"e/b.txt", "Yg=="}};
    const QString other = m_server.addRepo({{"owner", m_ann.username},
                                            {"name", "Other"},
                                            {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                                  .toString();
    ClientServices services;
    QVERIFY(signInAndListLibraries(services, m_ann));
    AccountManager *accounts = services.accountManager();
    RepoService *repos = services.repoService();

    // The daemon (not connected here) gives no answer: the server's copy.
    repos->openFolder(other, "e");
    QTRY_VERIFY(services.browserWindows()->getDialog(m_ann, other));
    QPointer<FileBrowserDialog> window = services.browserWindows()->getDialog(m_ann, other);
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->currentPath(), QString("/e/"));

    // Bob signs in and becomes the current account: Ann's window closes.
    accounts->saveAccount(Account(m_server.url("/"), "bob@example.test", "t"));
    QTRY_VERIFY(window.isNull());
    accounts->saveAccount(m_ann);
}

void LinkHookTest::browserSearchHitOfAnUnsyncedLibraryOpens()
{
    const QString kitchen
            = m_server.addRepo({{"owner", m_ann.username},
                                {"name", "Kitchen"},
                                {"tree",
                                 QJsonObject{{"files", QJsonObject{{"menus/soup.txt",
                                                                    "c291cA=="}}}}}})["repo_id"]
                      .toString();
    QStringList boxes;
    setModalRunner([&boxes](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            boxes.append(box->text());
        dialog->reject();
        return int(QDialog::Rejected);
    });
    NotingOpener desktop;
    ClientServices services;
    services.setLocalFileOpener(&desktop);
    services.startFileCache();
    QVERIFY(signInAndListLibraries(services, m_ann));
    RepoService *repos = services.repoService();

    services.browserWindows()->openOrActivateDialog(m_ann, repos->getRepo(kitchen), "/");
    QPointer<FileBrowserDialog> window = services.browserWindows()->getDialog(m_ann, kitchen);
    QVERIFY(window);
    window->searchBar()->setText("soup");
    FileBrowserSearchView *hits = window->searchView();
    QTRY_VERIFY_WITH_TIMEOUT(hits->isVisible() && hits->model()->rowCount() == 1, 10000);
    hits->setFocus();
    hits->setCurrentIndex(hits->model()->index(0, 0));
    QTest::keyClick(hits, Qt::Key_Return);

    // Downloaded into the file cache and handed to the desktop from there.
    const QString local = DataManager::getLocalCacheFilePath(kitchen, "/menus/soup.txt");
    QVERIFY(!local.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(desktop.opened, QStringList{local}, 10000);
    QFile copy(local);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("soup"));
    QCOMPARE(boxes, QStringList());

    // The window opens that copy from the services' store, without a
    // download, and the services' watcher follows the user's edits of it.
    window->searchBar()->clear();
    window->enterPath("/menus/");
    const auto soup = [&window] {
        for (const LumvDirent &dirent : window->tableModel()->dirents())
            if (dirent.name == QLatin1String("soup.txt"))
                return dirent;
        return LumvDirent();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!soup().name.isEmpty(), 10000);
    const int downloads = m_server.requests("/file/$").size();
    // Whether the library is synced here is asked of the daemon (which
    // this test has not started) without waiting.
    window->onDirentClicked(soup());
    QTRY_COMPARE(desktop.opened, (QStringList{local, local}));
    QCOMPARE(m_server.requests("/file/$").size(), downloads);
    QVERIFY(services.autoUpdateManager()->isWatched(local));

    window->close();
    QTRY_VERIFY(window.isNull());
    setModalRunner(nullptr);
}

QTEST_MAIN(LinkHookTest)
#include "test_link_hook.moc"
