// Web single sign-on in the embedded web view against the test server's
// sign-on page: the server's cookie signs the user in, a cookie of another
// host does not, bad values keep the dialog waiting and only the first good
// cookie counts; the sign-in dialog's road to it; and the dialog without
// a loadable web view module.
#include "brand.h"
#include "login-dialog.h"
#include "registry-element.h"
#include "shib-login-dialog.h"
#include "sign-in-fakes.h"
#include "test-server.h"
#include "web-view-plugin.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// 30 seconds for pages loaded in the web view, which can be slow to start.
const int kPageTimeout = 30000;

QNetworkCookie signOnCookie(const QByteArray &value, const QString &domain)
{
    // The dialog looks for this cookie name; the domain is left to the caller so that cookies from
    // other hosts can be tried.
    QNetworkCookie cookie("vornix_auth", value);
    cookie.setDomain(domain);
    return cookie;
}

void addCookie(ShibLoginDialog &dialog, const QNetworkCookie &cookie)
{
    // Calls the dialog's slot by name through the meta-object, the way the web view's cookie store
    // would. The check fails if the dialog has no such invokable method.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "onWebEngineCookieAdded",
                                      Q_ARG(QNetworkCookie, cookie)));
}

} // namespace

class ShibLoginDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void serverCookieSignsIn();
    void cookieOfOtherHostIsIgnored();
    void onlyFirstGoodCookieCounts();
    void signInDialogRunsWebSignOn();
    void moduleFaultIsExplained_data();
    void moduleFaultIsExplained();

private:
    void configureSignOn(const QJsonObject &config);

    tvtest::TestServer m_server;
    SignInEnvironment m_env;
};

void ShibLoginDialogTest::initTestCase()
{
    // The environment is installed once for all tests; each test then opens and closes it in init
    // and cleanup.
    m_env.install();
    QVERIFY(m_server.start());
}

void ShibLoginDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void ShibLoginDialogTest::init()
{
    QVERIFY(m_env.open());
}

void ShibLoginDialogTest::cleanup()
{
    m_env.close();
    m_server.clearLog();
    // Nulls every sign-on option a test may have set, so the next test meets the server's default
    // sign-on page.
    configureSignOn({{"web_user", QJsonValue::Null},
                     {"cookie_value", QJsonValue::Null},
                     {"idp_host", QJsonValue::Null}});
}

void ShibLoginDialogTest::configureSignOn(const QJsonObject &config)
{
    // A PUT to the test server's control path sets how its sign-on page behaves.
    m_server.control("PUT", "/_test/sso", config);
}

void ShibLoginDialogTest::serverCookieSignsIn()
{
    const QJsonObject user = m_server.addUser("web@example.test");
    configureSignOn({{"web_user", "web@example.test"}});

    ShibLoginDialog dialog(m_server.url(), "desk 9", m_env.store.get());
    dialog.show();
    // The dialog accepts itself once the cookie from the server has signed the user in.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kPageTimeout);

    const Account account = m_env.store->currentAccount();
    QCOMPARE(account.serverUrl, m_server.url());
    QCOMPARE(account.username, QStringLiteral("web@example.test"));
    // The token must be the one the server gave the user when it was created.
    QCOMPARE(account.token, user["api_token"].toString());
    QVERIFY(account.isShibboleth);
    QVERIFY(account.isAutomaticLogin);

    const QJsonArray pages = m_server.requests("^/shib-login$");
    QCOMPARE(pages.size(), 1);
    const QUrlQuery query(pages[0].toObject()["query"].toString());
    // The sign-on page is asked for once, with five query parameters. The device name comes back
    // decoded, "desk 9" with its space.
    QCOMPARE(query.queryItems().size(), 5);
    QCOMPARE(query.queryItemValue("shib_device_name", QUrl::FullyDecoded),
             QStringLiteral("desk 9"));
    // The address bar shows the page's URL, which starts with the server's address.
    QCOMPARE(dialog.findChild<QLineEdit *>()->text().left(m_server.url().toString().size()),
             m_server.url().toString());
}

void ShibLoginDialogTest::cookieOfOtherHostIsIgnored()
{
    m_server.addUser("idp@example.test");
    // The sign-on page sends the view to "localhost", which sets the cookie
    // there: not the server's host (127.0.0.1).
    configureSignOn({{"web_user", "idp@example.test"}, {"idp_host", "localhost"}});

    // The cookie arrives, and is refused.
    QTest::ignoreMessage(QtWarningMsg,
                         "ignored a sign-on cookie that the server's host did not set");
    ShibLoginDialog dialog(m_server.url(), "desk", m_env.store.get());
    dialog.show();
    auto *addressBar = dialog.findChild<QLineEdit *>();
    QTRY_VERIFY_WITH_TIMEOUT(
            addressBar->text().startsWith(
                    QStringLiteral("http://localhost:%1/shib-login/idp").arg(m_server.port())),
            kPageTimeout);
    // Cursor at position 0 keeps the start of the address in view.
    QCOMPARE(addressBar->cursorPosition(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests("^/shib-login/idp$").size(), 1, kPageTimeout);
    // Leaves time for the page to set its cookie and for the dialog to refuse it, before checking
    // that the dialog is still waiting.
    QTest::qWait(1500);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.isVisible());
    QVERIFY(!m_env.store->hasAccount());
}

void ShibLoginDialogTest::onlyFirstGoodCookieCounts()
{
    // The page shows its sign-in form and sets no cookie.
    ShibLoginDialog dialog(m_server.url(), "desk", m_env.store.get());
    QSignalSpy switched(m_env.store.get(), &AccountManager::accountsChanged);

    // Two of the cookies below are expected to be refused with this warning.
    QTest::ignoreMessage(QtWarningMsg, "wrong account information from server");
    QTest::ignoreMessage(QtWarningMsg, "wrong account information from server");
    addCookie(dialog, QNetworkCookie("session", "x@y"));
    addCookie(dialog, signOnCookie("\"a@example.test@\"", "127.0.0.1"));
    addCookie(dialog, signOnCookie("@tok", "127.0.0.1"));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!m_env.store->hasAccount());

    addCookie(dialog, signOnCookie("\"a@b@example.test@tok1\"", "127.0.0.1"));
    // Arrives after a good cookie was taken; the single account and the single accountsChanged
    // signal show it was ignored.
    addCookie(dialog, signOnCookie("\"c@example.test@tok2\"", "127.0.0.1"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(m_env.store->accounts().size(), size_t(1));
    QCOMPARE(m_env.store->currentAccount().username, QStringLiteral("a@b@example.test"));
    QCOMPARE(m_env.store->currentAccount().token, QStringLiteral("tok1"));
    QCOMPARE(switched.size(), 1);
}

void ShibLoginDialogTest::signInDialogRunsWebSignOn()
{
    m_server.addUser("road@example.test");
    configureSignOn({{"web_user", "road@example.test"}});
    // A server without sign-on through the local browser, reached by the
    // preconfigured address (plain http here).
    m_server.control("PUT", "/_test/server-info", QJsonObject{{"features", QJsonArray()}});
    // Stores the server address under the brand's registry key so the sign-in dialog can start web
    // sign-on without asking for an address.
    RegistryElement(RegistryRoot::CurrentUser, "SOFTWARE\\" + getBrand(),
                    "PreconfigureShibbolethLoginUrl", m_server.url().toString())
            .add();

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("mSSOBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kPageTimeout);
    const Account account = m_env.store->currentAccount();
    QCOMPARE(account.username, QStringLiteral("road@example.test"));
    QVERIFY(account.isShibboleth);
    QCOMPARE(m_server.requests("^/shib-login$").size(), 1);
    // Nothing was recorded as shown by the environment, so no prompt or box came up on the way.
    QVERIFY(m_env.shown().isEmpty());
}

void ShibLoginDialogTest::moduleFaultIsExplained_data()
{
    QTest::addColumn<QByteArray>("moduleBytes");
    QTest::addColumn<QString>("expected");
    // An empty value writes no module file at all; other bytes are written as a module file that
    // cannot be loaded.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("not installed");
    QTest::newRow("not a library")
            << QByteArray("not a shared object\n") << QStringLiteral("could not be loaded");
}

void ShibLoginDialogTest::moduleFaultIsExplained()
{
    QFETCH(QByteArray, moduleBytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!moduleBytes.isEmpty()) {
        // The file is placed where the dialog looks for the web view module inside the given
        // directory.
        QFile module(webViewModulePath(dir.path()));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write(moduleBytes);
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^single sign on has no web view: "));
    // The last argument points the dialog at the temporary directory instead of the normal module
    // location.
    ShibLoginDialog dialog(m_server.url(), "desk", m_env.store.get(), nullptr, dir.path());
    dialog.show();
    QVERIFY2(dialog.loadError().contains(expected), qPrintable(dialog.loadError()));
    auto *error = dialog.findChild<QLabel *>();
    QVERIFY(error);
    QVERIFY(error->isVisible());
    QVERIFY(error->text().contains(dialog.loadError()));
    QCOMPARE(error->accessibleName(), QStringLiteral("Single sign on error"));
    // Nothing was asked of the server, and the user can leave.
    QCOMPARE(m_server.requests("^/shib-login").size(), 0);
    // With the web view unavailable, Escape still rejects and hides the dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(ShibLoginDialogTest)
#include "test_shib_login_dialog.moc"
