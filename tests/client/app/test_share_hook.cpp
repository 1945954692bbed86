// The share commands that reach the shell (the file-manager extension's,
// through AppletActions) open the sharing area's dialog: the main window's
// builder shows it for the library's folder, without a parent and deleted
// when closed; the dialogs still open go with the services. The library
// tree's and the file browser's share commands run it modally over the
// view that asked.
#include "applet-actions.h"
#include "client-services.h"
#include "file-browser-dialog.h"
#include "file-browser-manager.h"
#include "main-window-builder.h"
#include "main-window-fakes.h"
#include "modal-runner.h"
#include "private-share-dialog.h"
#include "repo-tree-view.h"
#include "share-fakes.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

QList<PrivateShareDialog *> openShareDialogs()
{
    QList<PrivateShareDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<PrivateShareDialog *>(widget);
            dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

} // namespace

class ShareHookTest : public QObject
{
    Q_OBJECT

private slots:
    void extensionShareOpensTheDialog();
    void openDialogsGoWithTheServices();
    void treeAndBrowserRunItOverThemselves();

private:
    Account m_account{QUrl("https://files.example.org/"), "ann@example.org", "token"};
};

void ShareHookTest::extensionShareOpensTheDialog()
{
    FakeShareRequests requests;
    ClientServices services(&requests);
    ExtensionActions *extension = services.actions();
    extension->showPrivateShareDialog(m_account, "repo-1", "Photos", "/Holidays/2026", false);

    const QList<PrivateShareDialog *> dialogs = openShareDialogs();
    QCOMPARE(dialogs.size(), 1);
    QPointer<PrivateShareDialog> dialog = dialogs.first();
    QVERIFY(!dialog->parent());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Share 2026"));
    // It loads the library's shares with the requests it was handed (the
    // title names the folder).
    QCOMPARE(requests.sharedItemRequests.size(), 1);
    const QUrl url = requests.sharedItemRequests[0]->url();
    QVERIFY2(url.path().contains("/repo-1/"), qPrintable(url.toString()));

    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

void ShareHookTest::openDialogsGoWithTheServices()
{
    FakeShareRequests requests;
    auto services = std::make_unique<ClientServices>(&requests);
    services->builder()->showPrivateShareDialog(m_account, "repo-1", "Photos", "/", true);
    const QList<PrivateShareDialog *> dialogs = openShareDialogs();
    QCOMPARE(dialogs.size(), 1);
    QPointer<PrivateShareDialog> dialog = dialogs.first();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Share Photos"));

    services.reset();
    QVERIFY(dialog.isNull());
}

void ShareHookTest::treeAndBrowserRunItOverThemselves()
{
    struct Run
    {
        QString title;
        QObject *parent;
        int requests;
    };
    QList<Run> runs;
    FakeShareRequests requests;
    setModalRunner([&](QDialog *dialog) {
        // The dialog has asked for the folder's shares by the time it runs.
        if (qobject_cast<PrivateShareDialog *>(dialog))
            runs.append({dialog->windowTitle(), dialog->parent(),
                         int(requests.sharedItemRequests.size())});
        dialog->reject();
        return int(QDialog::Rejected);
    });
    MainWindowEnvironment env;
    env.install();
    QVERIFY(env.open());
    {
        ClientServices services(&requests);
        ServerRepo repo;
        repo.id = "repo-1";
        repo.name = "Photos";

        RepoTreeView tree(env.collaborators());
        services.builder()->connectRepoTreeShares(&tree);
        emit tree.shareRepoRequested(m_account, repo, true);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].title, QStringLiteral("Share Photos"));
        QCOMPARE(runs[0].parent, &tree);

        services.startDataManager();
        const Account offline(QUrl("http://127.0.0.1:1/"), m_account.username, "token");
        FileBrowserDialog *window
                = services.browserWindows()->openOrActivateDialog(offline, repo, "/Holidays");
        QVERIFY(window);
        LumvDirent dirent;
        dirent.name = "2026";
        window->onGetDirentShareToUserOrGroup(dirent, false);
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[1].title, QStringLiteral("Share 2026"));
        QCOMPARE(runs[1].parent, window);
        QVERIFY(openShareDialogs().isEmpty());
    }
    setModalRunner(nullptr);
    env.close();
    env.uninstall();
}

QTEST_MAIN(ShareHookTest)
#include "test_share_hook.moc"
