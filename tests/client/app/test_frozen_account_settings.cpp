// The account settings dialog of the real client while its daemon is
// stopped (SIGSTOP): OK moves the account at once and waits for the daemon
// in a busy state that answers input within 100 ms, Cancel closes it, and
// a daemon that does not answer in time is reported with the inputs given
// back; once the daemon runs again, OK moves its libraries to the new
// address.
#include "account-manager.h"
#include "account-settings-dialog.h"
#include "client-services.h"
#include "daemon-service.h"
#include "frozen-client-fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

class FrozenAccountSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void waitsForTheDaemonWithoutFreezing();

private:
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenAccountSettingsTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenAccountSettingsTest::cleanup()
{
    m_client.reset();
}

void FrozenAccountSettingsTest::waitsForTheDaemonWithoutFreezing()
{
    ClientServices &services = m_client->services();
    AccountManager *accounts = services.accountManager();
    DaemonLibraries *daemon = services.daemonService()->libraries();
    const Account account = accounts->currentAccount();
    QVERIFY(account.isValid());
    // The same server by another name.
    QUrl moved = account.serverUrl;
    moved.setHost(QStringLiteral("localhost"));
    auto open = [&] {
        auto dialog = std::make_unique<AccountSettingsDialog>(account, accounts, daemon,
                                                              m_client->mainWindow());
        dialog->show();
        dialog->findChild<QLineEdit *>("mServerAddr")->setText(moved.toString());
        return dialog;
    };
    auto click = [](AccountSettingsDialog *dialog, const char *name) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(name), Qt::LeftButton);
    };

    const qsizetype boxesBefore = m_client->boxes().size();
    QVERIFY(m_client->stopDaemon());
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });

    auto dialog = open();
    QVERIFY(m_client->expectResponsive([&] { click(dialog.get(), "mOkBtn"); }));
    QVERIFY(dialog->isBusy());
    QCOMPARE(accounts->currentAccount().serverUrl, moved);
    QVERIFY(m_client->expectResponsive([&] { click(dialog.get(), "mCancelBtn"); }));
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->isBusy());

    dialog = open();
    QVERIFY(m_client->expectResponsive([&] { click(dialog.get(), "mOkBtn"); }));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), 10000);
    QCOMPARE(m_client->boxes().mid(boxesBefore),
             QStringList{"Failed to save the changes: the sync daemon is not running"});
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->findChild<QPushButton *>("mOkBtn")->isEnabled());

    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(services.daemonService()->isAnswering(), 10000);
    click(dialog.get(), "mOkBtn");
    QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 10000);
    QCOMPARE(m_client->boxes().last(),
             QStringLiteral("Successfully updated current account information"));

    // The daemon's libraries follow the new address.
    bool listed = false;
    std::vector<DaemonRepo> repos;
    QObject asking;
    daemon->listSyncedRepos(&asking, [&](const DaemonReply<std::vector<DaemonRepo>> &reply) {
        listed = reply.succeeded();
        repos = reply.value;
    });
    QTRY_VERIFY_WITH_TIMEOUT(listed, 10000);
    QCOMPARE(int(repos.size()), m_client->syncedRepoIds().size());
    for (const DaemonRepo &repo : repos)
        QCOMPARE(QUrl(repo.serverUrl).host(), QStringLiteral("localhost"));
}

QTEST_MAIN(FrozenAccountSettingsTest)
#include "test_frozen_account_settings.moc"
