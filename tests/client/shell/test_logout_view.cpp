// The logout view's link: add an account when there is none, sign the
// current account in again otherwise; one click is one action however
// often the list changed.
#include "account-fakes.h"
#include "logout-view.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

class LogoutViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }
    void init()
    {
        QVERIFY(m_env.openStore());
        m_env.events.clear();
    }
    void cleanup() { m_env.closeStore(); }
    void followsTheAccountList();

private:
    QStringList dialogs() const { return m_env.events.filter("dialog"); }

    StoreEnvironment m_env;
};

void LogoutViewTest::followsTheAccountList()
{
    LogoutView view(m_env.store.get());
    QCOMPARE(view.objectName(), QStringLiteral("LogoutView"));
    auto *label = view.findChild<QLabel *>();
    QSignalSpy addAccount(m_env.store.get(), &AccountManager::requireAddAccount);

    QCOMPARE(view.text(), QStringLiteral("<a style=\"color:#777\" href=\"#\">Add an account</a>"));
    emit label->linkActivated("#");
    QCOMPARE(addAccount.size(), 1);
    QVERIFY(dialogs().isEmpty());

    // Two changes of the list; the first listed account is signed in again.
    const Account first(QUrl("https://a.example.org"), "first@example.test", QString());
    const Account second(QUrl("https://a.example.org"), "second@example.test", "tok");
    m_env.store->saveAccount(first);
    m_env.store->saveAccount(second);
    QCOMPARE(view.text(),
             QStringLiteral("You are logout. Please <a style=\"color:#777\" href=\"#\">login</a>"));
    emit label->linkActivated("#");
    QCOMPARE(dialogs(), QStringList{"relogin dialog: second@example.test"});
    QCOMPARE(addAccount.size(), 1);

    m_env.store->removeAccount(second);
    m_env.store->removeAccount(first);
    m_env.events.clear();
    QCOMPARE(view.text(), QStringLiteral("<a style=\"color:#777\" href=\"#\">Add an account</a>"));
    emit label->linkActivated("#");
    QCOMPARE(addAccount.size(), 2);
    QVERIFY(dialogs().isEmpty());

    view.setTabStyle();
    QVERIFY(view.styleSheet().contains("background-color: #F5F5F7;"));
}

QTEST_MAIN(LogoutViewTest)
#include "test_logout_view.moc"
