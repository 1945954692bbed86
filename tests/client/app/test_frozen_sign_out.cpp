// Signing out of the real client while its daemon is stopped: the logout
// leaves the GUI thread within 100 ms and shows that it is busy (the
// account menu disabled) until the daemon's time limit passed; then the
// failure says why and that the account is still signed in. Once the
// daemon runs again, the logout goes through.
#include "account-manager.h"
#include "account-view.h"
#include "client-services.h"
#include "cloud-view.h"
#include "daemon-service.h"
#include "frozen-client-fixture.h"
#include "main-window.h"

#include <QMenu>
#include <QScopeGuard>
#include <QTest>

namespace {

// The account menu's "Logout" entry of the current account.
QAction *frozenLogoutAction(AccountView *view)
{
    for (QAction *entry : view->accountMenu()->actions()) {
        if (!entry->menu())
            continue;
        for (QAction *action : entry->menu()->actions())
            if (action->text() == "Logout")
                return action;
    }
    return nullptr;
}

} // namespace

class FrozenSignOutTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void logoutIsBusyThenFailsThenGoesThrough();

private:
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenSignOutTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenSignOutTest::cleanup()
{
    m_client.reset();
}

void FrozenSignOutTest::logoutIsBusyThenFailsThenGoesThrough()
{
    MainWindow *window = m_client->mainWindow();
    window->show();
    AccountView *view = window->cloudView()->accountView();
    AccountManager *accounts = m_client->services().accountManager();
    QVERIFY(accounts->currentAccount().isValid());
    QAction *logout = frozenLogoutAction(view);
    QVERIFY(logout);

    QVERIFY(m_client->stopDaemon());
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });
    QVERIFY(m_client->expectResponsive([&] { logout->trigger(); }));
    // Busy, visibly: no second account operation can start meanwhile.
    QVERIFY(view->isBusy());
    QVERIFY(!view->accountMenu()->isEnabled());
    QVERIFY(m_client->expectResponsive([&] { window->show(); }));

    QTRY_VERIFY_WITH_TIMEOUT(!view->isBusy(), 15000);
    QVERIFY(view->accountMenu()->isEnabled());
    QCOMPARE(m_client->boxes().size(), 1);
    const QString failure = m_client->boxes().at(0);
    // Not running, or busy: the call may have waited its whole limit queued
    // behind one still within its own when the daemon stopped.
    QVERIFY2(failure.startsWith("Failed to remove local repos sync token: "
                                + DaemonService::notRunningText())
                     || failure.startsWith("Failed to remove local repos sync token: "
                                           + DaemonService::timedOutText()),
             qPrintable(failure));
    QVERIFY(failure.endsWith("You are still logged in to this account."));
    QVERIFY(accounts->currentAccount().isValid());

    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());
    // Running again: once the client saw the daemon answer, the logout
    // goes through.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->services().daemonService()->isAnswering(), 15000);
    logout = frozenLogoutAction(view);
    QVERIFY(logout);
    logout->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!view->isBusy(), 10000);
    QVERIFY(!accounts->currentAccount().isValid());
    QCOMPARE(m_client->boxes().size(), 1);
}

QTEST_MAIN(FrozenSignOutTest)
#include "test_frozen_sign_out.moc"
