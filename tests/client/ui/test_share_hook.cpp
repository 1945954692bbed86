// The share commands that reach the shell (the file-manager extension's,
// through AppletActions) open the sharing area's dialog: the client's
// AppletServices shows it for the library's folder, without a parent and
// deleted when closed; the dialogs still open go with the services.
#include "applet-actions.h"
#include "avatar-service.h"
#include "client-applet-services.h"
#include "private-share-dialog.h"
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

private:
    Account m_account{QUrl("https://files.example.org/"), "ann@example.org", "token"};
    AvatarService m_avatars;
};

void ShareHookTest::extensionShareOpensTheDialog()
{
    FakeShareRequests requests;
    ClientAppletServices services(&requests, &m_avatars);
    AppletActions actions([] {}, &services);
    ExtensionActions *extension = &actions;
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
    auto services = std::make_unique<ClientAppletServices>(&requests, &m_avatars);
    services->showPrivateShareDialog(m_account, "repo-1", "Photos", "/", true);
    const QList<PrivateShareDialog *> dialogs = openShareDialogs();
    QCOMPARE(dialogs.size(), 1);
    QPointer<PrivateShareDialog> dialog = dialogs.first();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Share Photos"));

    services.reset();
    QVERIFY(dialog.isNull());
}

QTEST_MAIN(ShareHookTest)
#include "test_share_hook.moc"
