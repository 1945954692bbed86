// The account store with accounts.db, against the test server for its web
// calls and with fakes for the daemon and the dialogs: the file and its
// tables, switching, removing, replacing, the end of an authorization, the
// library-to-account lookup, missing sync tokens and the information
// refreshes. No token may reach a log line, in any of these tests.
#include "account-fakes.h"
#include "account-info-service.h"
#include "account-manager.h"
#include "account-questions.h"
#include "accounts-db.h"
#include "api-test-helpers.h"
#include "test-server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <chrono>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Every message of the program, from Qt and from glib's default domain.
QStringList g_logLines;

void collectQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines.append(message);
}

void collectGlibMessage(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
    g_logLines.append(QString::fromUtf8(message));
}

int modeOf(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QStringList usernames(const std::vector<Account> &accounts)
{
    QStringList names;
    for (const Account &account : accounts)
        names.append(account.username);
    return names;
}

// What the test server reports about itself unless told otherwise.
ServerInfo serverReported()
{
    ServerInfo info;
    info.parseVersionString("11.0.5");
    info.parseFeatureStrings({"lumivar-pro", "office-preview", "file-search"});
    return info;
}

} // namespace

class AccountManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void freshFileIsOwnerOnly();
    void connectionIsSetUpForSmallFile();
    void setUpWaitsForAReaderElsewhere();
    void olderFileGainsColumnsOnce();
    void startFailures();
    void saveSwitchAndRestart();
    void failedStatementsHideValues();
    void removeUnsyncsAndCascades();
    void removeKeepsLibrariesOfOtherAccountsOnTheServer();
    void removeWithoutTheDaemonsAnswer();
    void quitSignsOutManualLoginAccounts();
    void replaceKeepsTwoFactorToken();
    void validateAndUse();
    void invalidateCurrentLogin();
    void reloginFetchesMissingTokens();
    void collectReposWithoutToken_data();
    void collectReposWithoutToken();
    void accountForRepo_data();
    void accountForRepo();
    void tokenFetchRetriesAfterPause();
    void serverInfoUpdates();
    void accountInfoRefresh();

private:
    // A new store on the test's data folder, registered and started; its
    // signals recorded from the start when `watched`.
    AccountManager *startManager(bool watched = false);
    // Records the store's signals in the event list.
    void watch(AccountManager *manager);
    QString dbPath() const { return accountsDbPath(m_context.dir); }
    // Waits until an event starting with `prefix` was recorded.
    bool waitForEvent(const QString &prefix, int timeoutMs = 15000);
    QStringList eventsStartingWith(const QString &prefix) const;

    tvtest::TestServer m_server;
    Account m_ann, m_bob, m_carl;
    QStringList m_secrets;

    QStringList m_events;
    FakeDaemonLibraries m_daemon{&m_events};
    FakePrompts m_prompts{&m_events};
    FakeContext m_context;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AccountManager> m_manager;
    std::unique_ptr<AccountManager> m_second;
    guint m_glibHandler = 0;
};

void AccountManagerTest::initTestCase()
{
    QVERIFY(m_server.start());
    for (const char *name : {"ann", "bob", "carl"}) {
        const QJsonObject user = m_server.addUser(QString("%1@example.test").arg(name),
                                                  {{"name", QString(name).toUpper()}});
        m_secrets.append(user["api_token"].toString());
    }
    // ann and bob share a host; carl signs in to the same server by name.
    m_ann = Account(m_server.url("/"), "ann@example.test", m_secrets[0]);
    m_bob = Account(m_server.url("/"), "bob@example.test", m_secrets[1]);
    QUrl byName = m_server.url("/");
    byName.setHost("localhost");
    m_carl = Account(byName, "carl@example.test", m_secrets[2]);

    setApplicationContext(&m_context);
    qInstallMessageHandler(collectQtMessage);
    m_glibHandler = g_log_set_handler(nullptr, G_LOG_LEVEL_MASK, collectGlibMessage, nullptr);
}

void AccountManagerTest::cleanupTestCase()
{
    m_manager.reset();
    m_second.reset();
    qInstallMessageHandler(nullptr);
    g_log_remove_handler(nullptr, m_glibHandler);
    setApplicationContext(nullptr);
    // Neither API tokens nor sync tokens in any line logged by any test.
    for (const QString &line : g_logLines) {
        for (const QString &secret : m_secrets)
            QVERIFY2(!line.contains(secret), qPrintable("a token was logged: " + line));
    }
}

void AccountManagerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_context.dir = m_dir->filePath("data");
    QDir().mkpath(m_context.dir);
    QFile::setPermissions(m_context.dir, QFileDevice::Permissions(0x7755)); // 0755
    m_context.fatalErrors.clear();
    m_context.exiting = false;
    m_daemon.reset();
    m_prompts.relogin = nullptr;
    m_events.clear();
}

void AccountManagerTest::cleanup()
{
    m_manager.reset();
    m_second.reset();
    m_server.clearFaults();
    m_server.clearLog();
    // Sync tokens handed out by the server are secrets as well.
    for (const QString &token : m_daemon.tokens)
        m_secrets.append(token);
}

AccountManager *AccountManagerTest::startManager(bool watched)
{
    auto *manager = new AccountManager(&m_daemon);
    // As in the application, each account made current gets its
    // information refreshed.
    new AccountInfoService(manager, manager);
    if (watched)
        watch(manager);
    answerAccountQuestions(manager, &m_prompts);
    if (manager->start() != 0)
        qWarning("the account store did not start");
    return manager;
}

void AccountManagerTest::watch(AccountManager *manager)
{
    connect(manager, &AccountManager::beforeAccountSwitched, this,
            [this] { m_events.append("beforeAccountSwitched"); });
    connect(manager, &AccountManager::accountsChanged, this,
            [this] { m_events.append("accountsChanged"); });
    connect(manager, &AccountManager::accountAboutToRelogin, this,
            [this](const Account &a) { m_events.append("accountAboutToRelogin " + a.username); });
    connect(manager, &AccountManager::accountRequireRelogin, this, [this](const Account &a) {
        m_events.append("accountRequireRelogin " + a.username + (a.isValid() ? " token" : ""));
    });
    connect(manager, &AccountManager::accountInfoUpdated, this, [this](const Account &a) {
        m_events.append("accountInfoUpdated " + a.username + " " + a.accountInfo.name);
    });
}

bool AccountManagerTest::waitForEvent(const QString &prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (eventsStartingWith(prefix).isEmpty() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return !eventsStartingWith(prefix).isEmpty();
}

QStringList AccountManagerTest::eventsStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &event : m_events) {
        if (event.startsWith(prefix))
            found.append(event);
    }
    return found;
}

void AccountManagerTest::freshFileIsOwnerOnly()
{
    m_manager.reset(startManager());
    QVERIFY(!m_manager->hasAccount());
    QCOMPARE(m_manager->currentAccount(), Account());
    QCOMPARE(sqliteRows(dbPath(), "SELECT name FROM pragma_table_info('Accounts')"),
             QStringList({"url", "username", "token", "lastVisited", "isShibboleth",
                          "AutomaticLogin", "t2fa_token"}));
    QCOMPARE(sqliteRows(dbPath(), "SELECT count(*) FROM ServerInfo"), QStringList{"0"});
    QCOMPARE(modeOf(dbPath()), 0600);
    QCOMPARE(modeOf(m_context.dir) & 077, 0);

    // A file left readable by others is tightened at the next start.
    m_manager.reset();
    QFile::setPermissions(dbPath(), QFileDevice::Permissions(0x6644));
    m_manager.reset(startManager());
    QCOMPARE(modeOf(dbPath()), 0600);
}

void AccountManagerTest::connectionIsSetUpForSmallFile()
{
    QString error;
    sqlite3 *db = openPrivateDatabase(dbPath(), &error);
    QVERIFY2(db, qPrintable(error));
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    QCOMPARE(prepareAccountsTables(db), AccountsDbSetup::Ready);
    QCOMPARE(sqliteRows(dbPath(), "SELECT count(*) FROM Accounts"), QStringList{"0"});

    // No lookaside pool was ever handed out, and the page cache is small.
    int current = -1;
    int highest = -1;
    QCOMPARE(sqlite3_db_status(db, SQLITE_DBSTATUS_LOOKASIDE_USED, &current, &highest, 0),
             SQLITE_OK);
    QCOMPARE(highest, 0);
    sqlite3_stmt *stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &stmt, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(stmt, 0), -128);
    sqlite3_finalize(stmt);
}

void AccountManagerTest::setUpWaitsForAReaderElsewhere()
{
    // Another program reads the file while the client creates its tables
    // (the first start): the tables come once the reader lets go.
    QString error;
    sqlite3 *reader = openPrivateDatabase(dbPath(), &error);
    QVERIFY2(reader, qPrintable(error));
    const auto closeReader = qScopeGuard([reader] { sqlite3_close(reader); });
    QCOMPARE(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(reader, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
    std::thread release([reader, stmt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_finalize(stmt);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto join = qScopeGuard([&release] { release.join(); });

    sqlite3 *db = openPrivateDatabase(dbPath(), &error);
    QVERIFY2(db, qPrintable(error));
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    QCOMPARE(prepareAccountsTables(db), AccountsDbSetup::Ready);
}

void AccountManagerTest::olderFileGainsColumnsOnce()
{
    execOn(dbPath(),
           "CREATE TABLE Accounts (url VARCHAR(24), username VARCHAR(15), token VARCHAR(40), "
           "lastVisited INTEGER, PRIMARY KEY(url, username));"
           "INSERT INTO Accounts VALUES ('https://old.test/', 'old@example.test', 'tok', 5);");
    for (int run = 0; run < 2; ++run) {
        const qsizetype logged = g_logLines.size();
        m_manager.reset(startManager());
        QCOMPARE(sqliteRows(dbPath(), "SELECT name FROM pragma_table_info('Accounts')").size(), 7);
        QCOMPARE(g_logLines.mid(logged).filter("unable to create column"), QStringList());
        QCOMPARE(sqliteRows(dbPath(),
                            "SELECT isShibboleth, AutomaticLogin, t2fa_token FROM Accounts"),
                 QStringList{"<null>|1|<null>"});
        QCOMPARE(m_manager->accounts().size(), size_t(1));
        const Account old = m_manager->currentAccount();
        QCOMPARE(old.serverUrl, QUrl("https://old.test/"));
        QCOMPARE(old.token, QString("tok"));
        QVERIFY(!old.isShibboleth);
        QVERIFY(old.isAutomaticLogin);
        QCOMPARE(old.t2faToken, QString());
    }
}

void AccountManagerTest::startFailures()
{
    // No data folder, and a data folder whose accounts.db cannot be a file.
    for (const QString &dir : {QString(), m_context.dir}) {
        m_context.dir = dir;
        if (!dir.isEmpty())
            QDir().mkpath(accountsDbPath(dir));
        m_context.fatalErrors.clear();
        AccountManager manager(&m_daemon);
        QCOMPARE(manager.start(), -1);
        QCOMPARE(m_context.fatalErrors, QStringList{"failed to open account database"});
        // The store runs on without accounts; statements fail quietly.
        manager.saveAccount(m_ann);
        QCOMPARE(manager.currentAccount(), m_ann);
    }
}

void AccountManagerTest::saveSwitchAndRestart()
{
    m_manager.reset(startManager());
    watch(m_manager.get());

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    Account ann = m_ann;
    ann.isShibboleth = true;
    ann.t2faToken = "device-1";
    const Account carl(m_carl.serverUrl, m_carl.username, QString()); // signed out
    for (const Account &account : {carl, m_bob, ann}) {
        m_manager->saveAccount(account);
        QTest::qWait(5); // distinct save times
    }
    QCOMPARE(usernames(m_manager->accounts()),
             QStringList({"ann@example.test", "bob@example.test", "carl@example.test"}));

    // Switching back to bob moves him to the front without a second row;
    // the switch is announced first and confirmed last.
    m_events.clear();
    m_manager->saveAccount(m_manager->accounts()[1]);
    QCOMPARE(m_events.first(), QString("beforeAccountSwitched"));
    QCOMPARE(m_events.last(), QString("accountsChanged"));
    QCOMPARE(m_manager->currentAccount(), m_bob);
    QCOMPARE(sqliteRows(dbPath(), "SELECT count(*) FROM Accounts"), QStringList{"3"});
    const qint64 saved
            = sqliteRows(dbPath(),
                         "SELECT lastVisited FROM Accounts WHERE username = 'bob@example.test'")
                      .value(0)
                      .toLongLong();
    QVERIFY(saved >= before && saved <= QDateTime::currentMSecsSinceEpoch());

    // carl, signed out, is saved last of all: still listed after those
    // with a token at the next start, which keep the order of their saves.
    QTest::qWait(5);
    m_manager->saveAccount(carl);
    m_second.reset(startManager());
    QCOMPARE(usernames(m_second->accounts()),
             QStringList({"bob@example.test", "ann@example.test", "carl@example.test"}));
    const Account restored = m_second->accounts()[1];
    QCOMPARE(restored.token, m_ann.token);
    QVERIFY(restored.isShibboleth);
    QVERIFY(restored.isAutomaticLogin);
    QCOMPARE(restored.t2faToken, QString("device-1"));
    QCOMPARE(m_second->getAccountByHostAndUsername("localhost", "carl@example.test"), carl);
    QCOMPARE(m_second->getAccountByHostAndUsername("127.0.0.1", "carl@example.test"), Account());
}

void AccountManagerTest::failedStatementsHideValues()
{
    m_manager.reset(startManager());
    execOn(dbPath(), "DROP TABLE ServerInfo; DROP TABLE Accounts;");
    const qsizetype logged = g_logLines.size();
    m_manager->saveAccount(m_ann);
    QVERIFY(!g_logLines.mid(logged).filter("SQL error").isEmpty());
    QCOMPARE(m_manager->currentAccount(), m_ann); // the list keeps the change
    // The secrets check of cleanupTestCase covers these lines.
}

// At quit, an account that does not sign in by itself leaves no usable
// token: none in accounts.db and none in the daemon. Automatic ones keep
// theirs.
void AccountManagerTest::quitSignsOutManualLoginAccounts()
{
    m_manager.reset(startManager());
    Account manual = m_bob;
    manual.isAutomaticLogin = false;
    Account automatic = m_ann;
    automatic.isAutomaticLogin = true;
    m_manager->saveAccount(manual);
    m_manager->saveAccount(automatic);
    m_events.clear();

    QVERIFY(QMetaObject::invokeMethod(m_manager.get(), "onAboutToQuit"));

    const QString host = m_server.url("/").toString();
    QCOMPARE(eventsStartingWith("daemon: removeRepoTokensByAccount"),
             QStringList{"daemon: removeRepoTokensByAccount " + host + " bob@example.test"});
    const QStringList cleared = sqliteRows(
            dbPath(), "SELECT token FROM Accounts WHERE username = 'bob@example.test'");
    QVERIFY2(cleared == QStringList{""} || cleared == QStringList{"<null>"},
             qPrintable(cleared.join(',')));
    QCOMPARE(sqliteRows(dbPath(), "SELECT token FROM Accounts WHERE username = 'ann@example.test'"),
             QStringList{m_secrets[0]});
}

void AccountManagerTest::removeUnsyncsAndCascades()
{
    const QString host = m_server.url("/").toString();
    m_daemon.addRepo("lib-ann", {{"server-url", host}, {"email", "ann@example.test"}});
    m_daemon.addRepo("lib-bob", {{"server-url", host}, {"email", "bob@example.test"}});
    m_daemon.addRepo("lib-carl", {{"server-url", m_carl.serverUrl.toString()}});
    m_manager.reset(startManager());
    for (const Account &account : {m_carl, m_bob, m_ann})
        m_manager->saveAccount(account);
    m_manager->updateAccountInfo(m_ann, AccountInfo{"ann@example.test", "Ann", "", 10, 1});
    QVERIFY(!sqliteRows(dbPath(), "SELECT key FROM ServerInfo WHERE username = 'ann@example.test'")
                     .isEmpty());
    watch(m_manager.get());

    // Another account: the current one stays at once; the daemon then
    // unsyncs only the library recorded for bob, although ann's library is
    // on the same host.
    m_events.clear();
    QCOMPARE(m_manager->removeAccount(m_bob), 0);
    QCOMPARE(m_manager->currentAccount(), m_ann);
    QCOMPARE(usernames(m_manager->accounts()),
             QStringList({"ann@example.test", "carl@example.test"}));
    QCOMPARE(eventsStartingWith("beforeAccountSwitched"), QStringList());
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: remove"),
             QStringList({"daemon: removeRepoTokensByAccount " + host + " bob@example.test",
                          "daemon: removeRepo lib-bob"}));

    // The current account: the next one is used, and its rows go.
    m_events.clear();
    m_manager->removeAccount(m_ann);
    QCOMPARE(m_manager->currentAccount(), m_carl);
    QCOMPARE(eventsStartingWith("beforeAccountSwitched").size(), 1);
    QCOMPARE(m_events.last(), QString("accountsChanged"));
    QCOMPARE(sqliteRows(dbPath(),
                        "SELECT count(*) FROM ServerInfo WHERE username = 'ann@example.test'"),
             QStringList{"0"});
    QCOMPARE(sqliteRows(dbPath(), "SELECT username FROM Accounts"),
             QStringList{"carl@example.test"});
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList{"daemon: removeRepo lib-ann"});

    // The last one: the sign-in dialog.
    m_events.clear();
    m_manager->removeAccount(m_carl);
    QVERIFY(!m_manager->hasAccount());
    QCOMPARE(eventsStartingWith("sign-in dialog").size(), 1);
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList{"daemon: removeRepo lib-carl"});
}

// The daemon does not answer while an account is removed: the account goes
// at once, and nothing is unsynced on a guess. A late list is judged
// against the accounts as they were at the removal: "no-email" is not
// ann's while bob was on her server then, though he has moved since.
void AccountManagerTest::removeWithoutTheDaemonsAnswer()
{
    const QString host = m_server.url("/").toString();
    m_daemon.addRepo("lib-ann", {{"server-url", host}, {"email", "ann@example.test"}});
    m_daemon.addRepo("no-email", {{"server-url", host}});
    m_manager.reset(startManager());
    for (const Account &account : {m_bob, m_ann, m_carl})
        m_manager->saveAccount(account);

    m_daemon.unanswered = {"listSyncedRepos", "removeRepoTokensByAccount"};
    m_manager->removeAccount(m_carl);
    QCOMPARE(usernames(m_manager->accounts()),
             QStringList({"ann@example.test", "bob@example.test"}));
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(m_daemon.calls.filter(QRegularExpression("^(list|remove)")),
             QStringList({"listSyncedRepos", "removeRepoTokensByAccount "
                                                     + m_carl.serverUrl.toString()
                                                     + " carl@example.test"}));

    m_daemon.unanswered.clear();
    m_daemon.hold("listSyncedRepos");
    m_manager->removeAccount(m_ann);
    Account moved = m_bob;
    moved.serverUrl = m_carl.serverUrl;
    m_manager->replaceAccount(m_bob, moved);
    QCOMPARE(m_daemon.heldAnswers(), 1);
    m_daemon.release();
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList{"daemon: removeRepo lib-ann"});
}

void AccountManagerTest::removeKeepsLibrariesOfOtherAccountsOnTheServer()
{
    // Two accounts on one server, and ann also on another port of the same
    // host, listed first.
    const QString host = m_server.url("/").toString();
    QUrl otherPort = m_server.url("/");
    otherPort.setPort(otherPort.port() + 1);
    const Account annElsewhere(otherPort, "ann@example.test", "t-elsewhere");
    m_daemon.addRepo("lib-ann", {{"server-url", host}, {"email", "ann@example.test"}});
    m_daemon.addRepo("lib-bob", {{"server-url", host}, {"email", "bob@example.test"}});
    m_daemon.addRepo("no-email", {{"server-url", host}});
    m_daemon.addRepo("lib-carl", {{"server-url", m_carl.serverUrl.toString()}});
    m_manager.reset(startManager());
    for (const Account &account : {m_carl, m_bob, m_ann, annElsewhere})
        m_manager->saveAccount(account);
    watch(m_manager.get());

    // ann of the other port owns nothing here.
    m_events.clear();
    m_manager->removeAccount(annElsewhere);
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());
    // A library without a recorded e-mail, with two accounts on its server,
    // is neither's.
    m_manager->removeAccount(m_ann);
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList{"daemon: removeRepo lib-ann"});
    // Alone on the server, it is bob's.
    m_events.clear();
    m_manager->removeAccount(m_bob);
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "),
             QStringList({"daemon: removeRepo lib-bob", "daemon: removeRepo no-email"}));
}

void AccountManagerTest::replaceKeepsTwoFactorToken()
{
    m_manager.reset(startManager());
    Account ann = m_ann;
    ann.t2faToken = "device-1";
    m_manager->saveAccount(m_bob);
    m_manager->saveAccount(ann);
    m_manager->updateAccountInfo(ann, AccountInfo{"ann@example.test", "Ann", "", 10, 1});

    Account moved = m_ann;
    moved.serverUrl = m_carl.serverUrl;
    moved.isAutomaticLogin = false;
    moved.t2faToken.clear();
    QSignalSpy changed(m_manager.get(), &AccountManager::accountsChanged);
    QCOMPARE(m_manager->replaceAccount(ann, moved), 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(usernames(m_manager->accounts()),
             QStringList({"ann@example.test", "bob@example.test"}));
    QCOMPARE(m_manager->currentAccount().serverUrl, m_carl.serverUrl);

    const QString newUrl = m_carl.serverUrl.toString();
    QCOMPARE(sqliteRows(dbPath(), "SELECT url, AutomaticLogin, t2fa_token FROM Accounts "
                                  "WHERE username = 'ann@example.test'"),
             QStringList{newUrl + "|0|device-1"});
    // The information rows follow the account's new address.
    QCOMPARE(sqliteRows(dbPath(), "SELECT DISTINCT url FROM ServerInfo WHERE username = "
                                  "'ann@example.test'"),
             QStringList{newUrl});
}

void AccountManagerTest::validateAndUse()
{
    m_manager.reset(startManager());
    m_manager->saveAccount(m_carl);

    // Signs in by itself: made current.
    m_manager->validateAndUseAccount(m_bob);
    QCOMPARE(m_manager->currentAccount(), m_bob);

    // Must not sign in by itself: token cleared, then asked for.
    m_events.clear();
    Account manual = m_carl;
    manual.isAutomaticLogin = false;
    m_manager->validateAndUseAccount(manual);
    QCOMPARE(m_events, QStringList{"relogin dialog: carl@example.test"});
    QVERIFY(!m_manager->accounts()[1].isValid());
    QCOMPARE(
            sqliteRows(dbPath(), "SELECT token FROM Accounts WHERE username = 'carl@example.test'"),
            QStringList{"<null>"});

    // No token: asked for.
    m_events.clear();
    m_manager->validateAndUseAccount(m_manager->accounts()[1]);
    QCOMPARE(m_events, QStringList{"relogin dialog: carl@example.test"});
    QCOMPARE(m_manager->currentAccount(), m_bob);
}

void AccountManagerTest::invalidateCurrentLogin()
{
    m_manager.reset(startManager(true));

    // Nothing to sign out: no account, or a current one without token.
    m_manager->invalidateCurrentLogin();
    m_manager->saveAccount(Account(m_ann.serverUrl, m_ann.username, QString()));
    m_events.clear();
    m_manager->invalidateCurrentLogin();
    QCOMPARE(m_events, QStringList());

    m_manager->saveAccount(m_ann);
    m_events.clear();
    m_manager->invalidateCurrentLogin();
    QCOMPARE(m_events,
             QStringList({"accountAboutToRelogin ann@example.test",
                          "daemon: removeRepoTokensByAccount " + m_server.url("/").toString()
                                  + " ann@example.test",
                          "accountsChanged", "warning: Authorization expired, please re-login",
                          "accountRequireRelogin ann@example.test", // its token is gone
                          "relogin dialog: ann@example.test"}));
    QVERIFY(!m_manager->currentAccount().isValid());
    QCOMPARE(sqliteRows(dbPath(), "SELECT token FROM Accounts"), QStringList{"<null>"});

    // A daemon that cannot drop the tokens, or does not answer, is reported
    // when that is known; the sign-out goes on at once.
    QTRY_VERIFY(m_daemon.idle());
    for (const bool answers : {true, false}) {
        m_manager->saveAccount(m_ann);
        m_daemon.removeTokensFails = answers;
        m_daemon.unanswered
                = answers ? QSet<QString>() : QSet<QString>{"removeRepoTokensByAccount"};
        m_events.clear();
        m_manager->invalidateCurrentLogin();
        QVERIFY(!m_manager->currentAccount().isValid());
        QCOMPARE(eventsStartingWith("warning: "),
                 QStringList({"warning: Authorization expired, please re-login"}));
        QTRY_VERIFY(m_daemon.idle());
        QCOMPARE(eventsStartingWith("warning: "),
                 QStringList({"warning: Authorization expired, please re-login",
                              QString("warning: Failed to remove local repos sync token: ")
                                      + (answers ? "daemon says no"
                                                 : "the sync daemon is not running")}));
    }
}

void AccountManagerTest::reloginFetchesMissingTokens()
{
    const QString annLib = m_server.addRepo({{"owner", "ann@example.test"}})["repo_id"].toString();
    const QString host = m_server.url("/").toString();
    m_daemon.addRepo(annLib, {{"server-url", host}, {"email", "ann@example.test"}});
    m_daemon.addRepo("has-token",
                     {{"server-url", host}, {"email", "ann@example.test"}, {"token", "kept"}});
    m_daemon.addRepo("bobs", {{"server-url", host}, {"email", "bob@example.test"}});

    m_manager.reset(startManager());
    m_manager->saveAccount(m_ann);
    // The dialog signs ann in again and saves her with her token.
    m_prompts.relogin = [this](const Account &account) {
        Account signedIn = account;
        signedIn.token = m_ann.token;
        m_manager->saveAccount(signedIn);
        return true;
    };
    m_manager->invalidateCurrentLogin();
    QVERIFY(m_manager->currentAccount().isValid());

    QVERIFY(waitForEvent("daemon: setRepoToken"));
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: setRepoToken"),
             QStringList{"daemon: setRepoToken " + annLib});
    QVERIFY(!m_daemon.tokens.value(annLib).isEmpty());
    const QJsonArray asked = m_server.requests("^/api2/repo-tokens/$");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(QUrlQuery(asked[0].toObject()["query"].toString()).queryItemValue("repos"), annLib);
}

void AccountManagerTest::collectReposWithoutToken_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<bool>("collected");

    const QString host = "https://files.test/";
    // The account is ann@example.test, display name "Ann", on files.test.
    // Empty: not recorded, or not read.
    // clang-format off
    QTest::newRow("her e-mail")               << host << "ann@example.test" << ""    << false << true;
    QTest::newRow("another account's e-mail") << host << "bob@example.test" << "Ann" << false << false;
    QTest::newRow("no e-mail, her name")      << host << ""                 << "Ann" << false << true;
    QTest::newRow("no e-mail, other name")    << host << ""                 << "Bob" << false << false;
    QTest::newRow("neither recorded")         << host << ""                 << ""    << false << true;
    QTest::newRow("has a token")              << "https://files.test:8000/x" << "ann@example.test" << "" << true << false;
    QTest::newRow("other host")               << "https://other.test/" << "ann@example.test" << "" << false << false;
    QTest::newRow("no server")                << ""   << "ann@example.test" << ""    << false << false;
    // clang-format on
}

void AccountManagerTest::collectReposWithoutToken()
{
    QFETCH(QString, server);
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(bool, hasToken);
    QFETCH(bool, collected);
    Account ann(QUrl("https://files.test/"), "ann@example.test", "t");
    ann.accountInfo.name = "Ann";
    const DaemonRepo repo{"lib", "Lib", "/home/ann/Lib", server, email, name, hasToken};
    const DaemonRepo other{"other", "Other", "/home/ann/Other", "https://other.test/"};
    QCOMPARE(::collectReposWithoutToken(ann, {other, repo}),
             collected ? QStringList{"lib"} : QStringList());
}

void AccountManagerTest::accountForRepo_data()
{
    QTest::addColumn<QString>("server"); // HOST: the test server's address
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("account"); // its username, or empty: none

    // carl is on the same server by another host name; bob is listed
    // before ann.
    // clang-format off
    QTest::newRow("no e-mail: first on the host") << "HOST"         << ""                  << "bob@example.test";
    QTest::newRow("her e-mail")                   << "HOST"         << "ann@example.test"  << "ann@example.test";
    QTest::newRow("another path on the host")     << "HOSTsub/"     << "ann@example.test"  << "ann@example.test";
    QTest::newRow("by host name")                 << "CARL"         << ""                  << "carl@example.test";
    QTest::newRow("a stranger's e-mail")          << "HOST"         << "zed@example.test"  << "";
    QTest::newRow("other server")                 << "https://other.test/" << ""           << "";
    QTest::newRow("no server recorded")           << ""             << "ann@example.test"  << "";
    // clang-format on
}

void AccountManagerTest::accountForRepo()
{
    QFETCH(QString, server);
    QFETCH(QString, email);
    QFETCH(QString, account);
    m_manager.reset(startManager());
    for (const Account &saved : {m_carl, m_ann, m_bob})
        m_manager->saveAccount(saved);

    DaemonRepo repo;
    repo.id = "lib";
    repo.serverUrl = QString(server)
                             .replace("HOST", m_server.url("/").toString())
                             .replace("CARL", m_carl.serverUrl.toString());
    repo.email = email;
    const Account found = m_manager->accountForRepo(repo);
    QCOMPARE(found.username, account);
    QCOMPARE(found.isValid(), !account.isEmpty());
}

void AccountManagerTest::tokenFetchRetriesAfterPause()
{
    const QString lib = m_server.addRepo({{"owner", "ann@example.test"}})["repo_id"].toString();
    m_daemon.addRepo(lib,
                     {{"server-url", m_server.url("/").toString()}, {"email", "ann@example.test"}});
    m_manager.reset(startManager());
    m_manager->setRepoTokenRetryPause(150);

    // Failing every time: four attempts a pause apart, one warning.
    m_server.addFault({{"path", "^/api2/repo-tokens/$"}, {"status", 500}, {"count", -1}});
    m_manager->fetchMissingRepoTokens(m_ann);
    QVERIFY(waitForEvent("warning: "));
    QTest::qWait(400); // no fifth attempt, no second warning
    const QJsonArray attempts = m_server.requests("^/api2/repo-tokens/$");
    QCOMPARE(attempts.size(), 4);
    for (int i = 1; i < attempts.size(); ++i) {
        const double pause = attempts[i].toObject()["time"].toDouble()
                             - attempts[i - 1].toObject()["time"].toDouble();
        QVERIFY2(pause >= 0.14, qPrintable(QString("attempts %1 s apart").arg(pause)));
    }
    QCOMPARE(eventsStartingWith("warning: "),
             QStringList{"warning: Failed to get repo sync information from server: Server Error"});
    QCOMPARE(eventsStartingWith("daemon: setRepoToken"), QStringList());

    // Failing twice: the third attempt's tokens are applied, nothing shown.
    m_server.clearFaults();
    m_server.clearLog();
    m_events.clear();
    m_server.addFault({{"path", "^/api2/repo-tokens/$"}, {"status", 500}, {"count", 2}});
    m_manager->fetchMissingRepoTokens(m_ann);
    QVERIFY(waitForEvent("daemon: setRepoToken " + lib));
    QCOMPARE(m_server.requests("^/api2/repo-tokens/$").size(), 3);
    QCOMPARE(eventsStartingWith("warning: "), QStringList());
}

void AccountManagerTest::serverInfoUpdates()
{
    m_manager.reset(startManager());
    Account bob = m_bob;
    bob.serverInfo = serverReported();
    m_manager->saveAccount(bob);
    m_manager->saveAccount(m_ann); // current, knows nothing of its server yet
    watch(m_manager.get());

    // ann's information changed: stored, announced, told to the daemon;
    // bob's did not: stored only.
    const QString root = m_server.url("/").toString();
    QVERIFY(waitForEvent("daemon: setServerProperty"));
    QTest::qWait(200);
    QCOMPARE(eventsStartingWith("daemon: "),
             QStringList{"daemon: setServerProperty " + root + " is_pro true"});
    QCOMPARE(m_events.filter(QRegularExpression("^(beforeAccountSwitched|accountsChanged)$")),
             QStringList({"beforeAccountSwitched", "accountsChanged"}));
    QCOMPARE(m_manager->currentAccount().serverInfo, serverReported());
    QCOMPARE(sqliteRows(dbPath(), "SELECT username, value FROM ServerInfo WHERE key = 'version' "
                                  "ORDER BY username"),
             QStringList({"ann@example.test|11.0.5", "bob@example.test|11.0.5"}));
    QCOMPARE(sqliteRows(dbPath(),
                        "SELECT value FROM ServerInfo WHERE key = 'features' AND username = "
                        "'ann@example.test'"),
             QStringList{"lumivar-pro,office-preview,file-search"});

    // A change on an account that is not current reaches the daemon only.
    m_events.clear();
    m_server.control("PUT", "/_test/server-info", QJsonObject{{"features", QJsonArray()}});
    m_manager->updateServerInfo(m_manager->accounts()[1]);
    QVERIFY(waitForEvent("daemon: setServerProperty"));
    QTest::qWait(100);
    QCOMPARE(eventsStartingWith("daemon: "),
             QStringList{"daemon: setServerProperty " + root + " is_pro false"});
    QCOMPARE(eventsStartingWith("beforeAccountSwitched"), QStringList());
    QCOMPARE(eventsStartingWith("accountsChanged"), QStringList());
    QVERIFY(!m_manager->accounts()[1].serverInfo.proEdition);
    m_server.control(
            "PUT", "/_test/server-info",
            QJsonObject{{"features", QJsonArray{"lumivar-pro", "office-preview", "file-search"}}});
}

void AccountManagerTest::accountInfoRefresh()
{
    m_manager.reset(startManager());
    watch(m_manager.get());
    auto *info = m_manager->findChild<AccountInfoService *>();
    QVERIFY(info);

    // No account, or one without token: nothing asked.
    info->refresh();
    m_manager->saveAccount(Account(m_carl.serverUrl, m_carl.username, QString()));
    QTest::qWait(100);
    QCOMPARE(m_server.requests("^/api2/account/info/$").size(), 0);

    // Two quick switches: each answer goes to the account it was asked for.
    m_manager->saveAccount(m_ann);
    m_manager->saveAccount(m_bob);
    QVERIFY(waitForEvent("accountInfoUpdated ann"));
    QVERIFY(waitForEvent("accountInfoUpdated bob"));
    QCOMPARE(eventsStartingWith("accountInfoUpdated"),
             QStringList({"accountInfoUpdated ann@example.test ANN",
                          "accountInfoUpdated bob@example.test BOB"}));
    QCOMPARE(m_manager->accounts()[1].accountInfo.email, QString("ann@example.test"));
    QCOMPARE(sqliteRows(dbPath(), "SELECT username, value FROM ServerInfo WHERE key = 'name' "
                                  "ORDER BY username"),
             QStringList({"ann@example.test|ANN", "bob@example.test|BOB"}));

    // A failed refresh changes nothing.
    m_events.clear();
    m_server.addFault({{"path", "^/api2/account/info/$"}, {"status", 500}});
    info->refresh();
    QTest::qWait(300);
    QCOMPARE(eventsStartingWith("accountInfoUpdated"), QStringList());
    QCOMPARE(m_manager->currentAccount().accountInfo.name, QString("BOB"));
}

QTEST_GUILESS_MAIN(AccountManagerTest)
#include "test_account_manager.moc"
