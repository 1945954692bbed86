// Single sign-on in the sign-in dialog against the test server: the
// address prompt and its checks, the preconfigured address, and sign-on
// through the local browser (the link opened through a recording handler,
// the status asked until success or failure, one request at a time, with a
// time limit, the link's token never logged).
#include "brand.h"
#include "login-dialog.h"
#include "registry-element.h"
#include "sign-in-fakes.h"
#include "test-server.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

// Takes the URLs the desktop would have opened.
class UrlRecorder : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this slot by name for each URL of a registered scheme, so the URL is
    // kept here and no browser starts.
    void open(const QUrl &url) { urls.append(url); }

public:
    // In the order they were opened; init clears the list before each test.
    QList<QUrl> urls;
};

// Every log message of the process while it lives.
class LogCapture
{
public:
    // Clearing the static list first means messages() returns only what arrived while this capture
    // lives.
    LogCapture()
    {
        s_messages.clear();
        // The earlier handler is kept twice: the member restores it in the destructor, and the
        // static copy lets the free handle function forward to it.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        s_previous = m_previous;
    }
    // Putting the earlier handler back makes later output skip this capture; the collected
    // messages remain readable.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList messages() { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Each text is stored before being passed on, so messages show up here whatever the
        // earlier handler does with them.
        s_messages.append(text);
        if (s_previous)
            s_previous(type, context, text);
    }
    QtMessageHandler m_previous = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

void clickSignOn(LoginDialog &dialog)
{
    // The sign-on button is found by its object name; each test starts sign-on through this single
    // click.
    QTest::mouseClick(dialog.findChild<QPushButton *>("mSSOBtn"), Qt::LeftButton);
}

} // namespace

class SignOnTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void promptChecksAddress();
    void preconfiguredAddressSkipsPrompt();
    void browserSignOn();
    void failedStatusStopsPolling();
    void plainHttpLinkNotOpened();
    void pollingHasTimeLimit();
    void slowServerIsNotAskedTwice();
    void cancelEndsPolling();
    void failures_data();
    void failures();

private:
    // The server offers sign-on through the local browser, and its links
    // start with https.
    void offerBrowserSignOn(const QJsonArray &script, const QString &email = QString());
    // Single sign-on goes to the test server (plain http, so through the
    // preconfigured address, which the prompt's https rule does not cover).
    void preconfigureTestServer();
    // This counts only status requests, which carry a token segment. For example,
    // "/api2/client-sso-link/abc/" counts, while the link request "/api2/client-sso-link/" does
    // not.
    int statusPolls() { return int(m_server.requests("^/api2/client-sso-link/[^/]+/$").size()); }

    // Started once in initTestCase and shared by all tests; cleanup clears its faults, log and
    // sign-on setup between tests.
    tvtest::TestServer m_server;
    SignInEnvironment m_env;
    // Registered for both https and http, so any link the dialog opens lands here, including one
    // it should have refused.
    UrlRecorder m_browser;
};

void SignOnTest::initTestCase()
{
    m_env.install();
    QVERIFY(m_server.start());
    // Both schemes are routed to the recorder, so plainHttpLinkNotOpened would see an http link if
    // the dialog opened it.
    QDesktopServices::setUrlHandler("https", &m_browser, "open");
    QDesktopServices::setUrlHandler("http", &m_browser, "open");
}

void SignOnTest::cleanupTestCase()
{
    // The handlers are removed before the test object, and with it the recorder, is destroyed.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    m_env.uninstall();
}

void SignOnTest::init()
{
    QVERIFY(m_env.open());
    // Links opened by an earlier test would otherwise break the exact URL comparisons.
    m_browser.urls.clear();
}

void SignOnTest::cleanup()
{
    m_env.close();
    m_server.clearFaults();
    m_server.clearLog();
    // The sign-on script, email and link base go back to null or empty, and the features list is
    // emptied, so the next test starts with no browser sign-on offered.
    m_server.control("PUT", "/_test/sso",
                     QJsonObject{{"script", QJsonArray()},
                                 {"email", QJsonValue::Null},
                                 {"link_base", QJsonValue::Null}});
    m_server.control("PUT", "/_test/server-info", QJsonObject{{"features", QJsonArray()}});
}

void SignOnTest::offerBrowserSignOn(const QJsonArray &script, const QString &email)
{
    m_server.control("PUT", "/_test/server-info",
                     QJsonObject{{"features", QJsonArray{"client-sso-via-local-browser"}}});
    // The script lists the status answers the server gives in turn. An empty email is sent as JSON
    // null.
    m_server.control("PUT", "/_test/sso",
                     QJsonObject{{"script", script},
                                 {"email", email.isEmpty() ? QJsonValue() : QJsonValue(email)},
                                 {"link_base", "https://sso.test"}});
}

void SignOnTest::preconfigureTestServer()
{
    // The padding spaces test trimming: preconfiguredAddressSkipsPrompt expects the stored address
    // without them.
    RegistryElement(RegistryRoot::CurrentUser, "SOFTWARE\\" + getBrand(),
                    "PreconfigureShibbolethLoginUrl", "  " + m_server.url().toString() + " ")
            .add();
}

void SignOnTest::promptChecksAddress()
{
    m_env.settings.storedLastShibUrl = "https://last.example.org";
    // The answers are: blank, plain http, a space inside the host, then nullopt, which ends the
    // prompting like a cancel. Each rejected answer produces one warning and one more prompt.
    m_env.dialogs.promptAnswers = {QString(" "), QString("http://files.example.org"),
                                   QString("https://exa mple.org"), std::nullopt};
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    clickSignOn(dialog);

    const QString prompt = "prompt: Single Sign On / " + getBrand() + " Server Address";
    QCOMPARE(m_env.shown(),
             (QStringList{prompt, "warning: Server address must not be empty", prompt,
                          "warning: http://files.example.org is not a valid server address. It "
                          "has to start with 'https://'",
                          prompt, "warning: https://exa mple.org is not a valid server address",
                          prompt}));
    // Each prompt starts from the last address, then from what was typed.
    QCOMPARE(m_env.dialogs.promptInitialTexts,
             (QStringList{"https://last.example.org", "", "http://files.example.org",
                          "https://exa mple.org"}));
    // Rejected answers and the cancel leave the stored last address unchanged.
    QCOMPARE(m_env.settings.storedLastShibUrl, QStringLiteral("https://last.example.org"));
    // The wait gives any stray request time to reach the server before checking that none was
    // sent.
    QTest::qWait(100);
    QCOMPARE(m_server.log().size(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void SignOnTest::preconfiguredAddressSkipsPrompt()
{
    preconfigureTestServer();
    // A single "waiting" keeps the sign-on pending, so the link request can be examined without it
    // finishing.
    offerBrowserSignOn({"waiting"});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    clickSignOn(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests("^/api2/client-sso-link/$").size(), 1, 20000);
    QVERIFY(m_env.dialogs.promptInitialTexts.isEmpty());
    // The trimmed preconfigured address becomes the stored last address, even though no prompt was
    // shown.
    QCOMPARE(m_env.settings.storedLastShibUrl, m_server.url().toString());
    QCOMPARE(m_server.requests("^/api2/server-info/$").size(), 1);
    // The device fields go in the link request's query, with the prefix.
    const QUrlQuery query(
            m_server.requests("^/api2/client-sso-link/$")[0].toObject()["query"].toString());
    QCOMPARE(query.queryItemValue("shib_device_name"), QStringLiteral("test-desk"));
    QCOMPARE(query.queryItemValue("shib_platform"), QStringLiteral("windows"));
}

void SignOnTest::browserSignOn()
{
    const QJsonObject user = m_server.addUser("sso@example.test", {{"name", "Sso"}});
    preconfigureTestServer();
    // Two "waiting" answers, then "success", make exactly three status polls for a single link.
    offerBrowserSignOn({"waiting", "waiting", "success"}, "sso@example.test");
    // Created before the dialog, so every message of the sign-on is captured.
    LogCapture log;

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    // Polls every 50 ms with a 60 s limit. The other tests lower these numbers to reach the limit
    // or crowd a slow server.
    dialog.setSignOnPolling(50, 60000);
    // The time the store began to save the account (and then asked for its
    // information itself): requests that reached the server before it are
    // the dialog's.
    double savedAt = 0;
    // Only the first emission counts. Dividing by 1000 gives seconds, the unit of the server log's
    // "time" field compared below.
    connect(m_env.store.get(), &AccountManager::beforeAccountSwitched, this, [&savedAt]() {
        if (savedAt == 0)
            savedAt = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    });
    clickSignOn(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 20000);

    // The server lists the links it handed out; the last one belongs to this sign-on.
    const QJsonArray links = m_server.control("GET", "/_test/sso").toObject()["links"].toArray();
    const QString token = links.last().toObject()["token"].toString();
    // The opened URL is link_base, then "/client-sso/", then the token, then "/". It is opened
    // exactly once.
    QCOMPARE(m_browser.urls, QList<QUrl>{QUrl("https://sso.test/client-sso/" + token + "/")});
    QCOMPARE(statusPolls(), 3);
    // All three polls ask about the same token, so no second link was requested.
    QCOMPARE(m_server.requests("^/api2/client-sso-link/" + token + "/$").size(), 3);
    // The dialog's one account-information request, then the store's
    // refresh of the account it made current.
    QCOMPARE(m_env.store->accounts().size(), size_t(1));
    // QTRY is used because the store's refresh may arrive after the dialog has already been
    // accepted.
    QTRY_COMPARE(m_server.requests("^/api2/account/info/$").size(), 2);
    int beforeSaving = 0;
    for (const QJsonValue &request : m_server.requests("^/api2/account/info/$"))
        beforeSaving += request.toObject()["time"].toDouble() < savedAt ? 1 : 0;
    QCOMPARE(beforeSaving, 1);

    const Account account = m_env.store->currentAccount();
    QCOMPARE(account.serverUrl, m_server.url());
    QCOMPARE(account.username, QStringLiteral("sso@example.test"));
    QCOMPARE(account.token, user["api_token"].toString());
    // Browser sign-on stores an ordinary account with automatic login and no second-factor token.
    QVERIFY(!account.isShibboleth);
    QVERIFY(account.isAutomaticLogin);
    QVERIFY(account.t2faToken.isEmpty());
    QCOMPARE(account.accountInfo.name, QStringLiteral("Sso"));
    // A successful sign-on shows no prompt or warning.
    QVERIFY(m_env.shown().isEmpty());

    const QStringList messages = LogCapture::messages();
    // The token part of the logged link is masked as ***.
    QVERIFY(messages.contains("open sso link in browser: https://sso.test/client-sso/***/"));
    for (const QString &message : messages)
        QVERIFY2(!message.contains(token), qPrintable(message));
}

void SignOnTest::failedStatusStopsPolling()
{
    preconfigureTestServer();
    // One "waiting", then "failed": the second poll ends the sign-on.
    offerBrowserSignOn({"waiting", "failed"});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(50, 60000);
    clickSignOn(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    QCOMPARE(m_env.shown(), QStringList{"warning: SSO login failed."});
    QCOMPARE(m_browser.urls.size(), 1);
    // The wait of 400 ms spans eight 50 ms intervals. An unchanged count of 2 shows polling
    // stopped at the failure.
    QTest::qWait(400);
    QCOMPARE(statusPolls(), 2);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!m_env.store->hasAccount());
}

void SignOnTest::plainHttpLinkNotOpened()
{
    preconfigureTestServer();
    offerBrowserSignOn({"success"}, "sso@example.test");
    // Clearing link_base makes the link fail the https check, as the expected warning shows.
    m_server.control("PUT", "/_test/sso", QJsonObject{{"link_base", QJsonValue::Null}});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(50, 60000);
    clickSignOn(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    QCOMPARE(m_env.shown(),
             QStringList{"warning: The server's sign-on page does not use a secure connection "
                         "(https), so it was not opened."});
    QTest::qWait(300);
    QVERIFY(m_browser.urls.isEmpty());
    // The link is refused before any status poll is made.
    QCOMPARE(statusPolls(), 0);
}

void SignOnTest::pollingHasTimeLimit()
{
    preconfigureTestServer();
    // With an empty script no answer is success or failure, so only the 400 ms limit ends polling.
    offerBrowserSignOn({});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(50, 400);
    clickSignOn(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    QCOMPARE(m_env.shown(),
             QStringList{"warning: Single sign on was not finished in time. Please try again."});
    const int polls = statusPolls();
    // 400 ms at 50 ms per tick leaves room for at least two polls before the limit.
    QVERIFY(polls >= 2);
    QTest::qWait(300);
    // No poll follows the time-limit warning.
    QCOMPARE(statusPolls(), polls);
}

void SignOnTest::slowServerIsNotAskedTwice()
{
    preconfigureTestServer();
    offerBrowserSignOn({});
    // Each status answer is delayed by 0.4 s, much longer than the 20 ms tick.
    m_server.addFault({{"path", "^/api2/client-sso-link/[^/]+/$"}, {"delay", 0.4}, {"count", -1}});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(20, 1500);
    clickSignOn(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    // A tick every 20 ms would have sent some 75 requests; one at a time
    // with 400 ms answers leaves room for at most 5.
    const int polls = statusPolls();
    QVERIFY2(polls >= 2 && polls <= 5, qPrintable(QString::number(polls)));
    // Only the time-limit warning appears, once.
    QCOMPARE(m_env.shown().size(), 1);
}

void SignOnTest::cancelEndsPolling()
{
    preconfigureTestServer();
    offerBrowserSignOn({});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(50, 60000);
    dialog.show();
    clickSignOn(dialog);
    // Cancelling only tests something once polling is under way.
    QTRY_VERIFY_WITH_TIMEOUT(statusPolls() >= 2, 20000);
    QTest::mouseClick(dialog.findChild<QPushButton *>("mCancelBtn"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The first wait lets any request already in flight arrive; the count must then stay the same.
    QTest::qWait(200);
    const int polls = statusPolls();
    QTest::qWait(300);
    QCOMPARE(statusPolls(), polls);
    // Cancelling ends the sign-on quietly, with no warning.
    QVERIFY(m_env.shown().isEmpty());
}

void SignOnTest::failures_data()
{
    // The regex of the request made to fail with status 500, and the warning expected for that
    // step.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("warning");
    // clang-format off
    QTest::newRow("server information") << "^/api2/server-info/$"
                                        << "Failed to get server info. Please check the server address.";
    QTest::newRow("link")               << "^/api2/client-sso-link/$" << "Failed to get client sso link.";
    QTest::newRow("status")             << "^/api2/client-sso-link/[^/]+/$" << "Failed to get client sso status.";
    // clang-format on
}

void SignOnTest::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, warning);
    preconfigureTestServer();
    offerBrowserSignOn({});
    m_server.addFault({{"path", path}, {"status", 500}, {"count", -1}});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    dialog.setSignOnPolling(50, 60000);
    clickSignOn(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    QCOMPARE(m_env.shown(), QStringList{"warning: " + warning});
    QTest::qWait(300);
    // Only a failing status request lets polling start, and it stops after that first poll.
    // Failing server information or the link request means no status is asked at all.
    QCOMPARE(statusPolls(), path.contains("[^/]+") ? 1 : 0);
    // Each failure produces exactly one warning and no repeats.
    QCOMPARE(m_env.shown().size(), 1);
}

QTEST_MAIN(SignOnTest)
#include "test_sign_on.moc"
