// The sync-error store: per-account rows of library errors and the latest
// file-sync error id, the file it keeps them in, and what it answers when
// the file cannot be opened.
#include "account-manager.h"
#include "application-context.h"
#include "sync-error-store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

class StoreContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    void exitWithError(const QString &message) override { fatal << message; }
    QString dir;
    QStringList fatal;
};

QStringList tableStatements(const QString &path)
{
    sqlite3 *db = nullptr;
    QStringList statements;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name",
                           -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            statements << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return statements;
}

} // namespace

class SyncErrorStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void fileAndTables();
    void cannotOpen();
    void followsTheAccountStore();

private:
    QTemporaryDir m_dir;
    StoreContext m_context;
};

void SyncErrorStoreTest::init()
{
    m_context.dir = m_dir.path();
    m_context.fatal.clear();
    QFile::remove(m_dir.filePath("sync_error.db"));
    setApplicationContext(&m_context);
}

void SyncErrorStoreTest::cleanup()
{
    setApplicationContext(nullptr);
}

void SyncErrorStoreTest::operations_data()
{
    // Each step: the current account ("A", "B", or "-" for none), the
    // operation and its arguments; reads end with "= expected".
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("a save replaces the library's row")
            << QStringList{"A save r1 5", "A save r1 30", "A get r1 = 30", "A get r2 = -1"};
    QTest::newRow("accounts keep their own rows") << QStringList{
            "A save r1 5", "B get r1 = -1", "B save r1 9", "A get r1 = 5", "B get r1 = 9"};
    QTest::newRow("latest id per account")
            << QStringList{"A latest = 0", "A latest 12",   "B latest = 0", "A latest = 12",
                           "A latest 15",  "A latest = 15", "B latest 3",   "A latest = 15"};
    QTest::newRow("remove one library")
            << QStringList{"A save r1 5",   "A save r2 6",  "B save r1 7", "A remove r1",
                           "A get r1 = -1", "A get r2 = 6", "B get r1 = 7"};
    QTest::newRow("remove all keeps other accounts and the latest id") << QStringList{
            "A save r1 5",   "A save r2 6",   "B save r1 7",  "A latest 3",  "A removeAll",
            "A get r1 = -1", "A get r2 = -1", "B get r1 = 7", "A latest = 3"};
    QTest::newRow("no account uses the empty signature")
            << QStringList{"- save r1 4", "- get r1 = 4", "A get r1 = -1",
                           "- latest 8",  "- latest = 8", "A latest = 0"};
    QTest::newRow("quotes in a library id stay values") << QStringList{
            "A save it's 2", "A get it's = 2", "A remove x'OR'1'='1", "A get it's = 2"};
}

// A script of saves, reads and removals, switching the current account on
// the way.
void SyncErrorStoreTest::operations()
{
    QFETCH(QStringList, steps);
    SyncErrorStore store;
    QString account;
    store.setSignatureSource([&account] { return account; });
    QVERIFY(store.start());

    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        const QString who = words[0];
        account = who == "-" ? QString() : who.repeated(7).toLower();
        const QString op = words[1];
        const bool read = words.size() >= 2 && words[words.size() - 2] == "=";
        const int expected = read ? words.last().toInt() : 0;
        if (op == "save") {
            store.saveRepoSyncError(words[2], words[3].toInt());
        } else if (op == "get") {
            QVERIFY2(store.getRepoSyncError(words[2]) == expected, qPrintable(step));
        } else if (op == "remove") {
            store.removeRepoSyncError(words[2]);
        } else if (op == "removeAll") {
            store.removeAllRepoSyncErrors();
        } else if (op == "latest" && read) {
            QVERIFY2(store.getLatestErrorId() == expected, qPrintable(step));
        } else if (op == "latest") {
            store.saveLatestErrorId(words[2].toInt());
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QVERIFY(m_context.fatal.isEmpty());
}

// The file lies in the data folder, owner-only, with its two tables made by
// the statements older files were made with; the rows outlive the store,
// and a second start keeps the open file.
void SyncErrorStoreTest::fileAndTables()
{
    const QString path = m_dir.filePath("sync_error.db");
    {
        SyncErrorStore store;
        store.setSignatureSource([] { return QStringLiteral("abcdef0"); });
        QVERIFY(!store.isOpen());
        QVERIFY(store.start());
        store.saveRepoSyncError("r1", 35);
        m_context.dir = m_dir.filePath("elsewhere");
        QVERIFY(store.start());
        store.saveLatestErrorId(4);
    }
    QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
    QCOMPARE(tableStatements(path),
             (QStringList{"CREATE TABLE RepoSyncError (    accountsig text NOT NULL,    repoid "
                          "text NOT NULL,    errid integer NOT NULL,    PRIMARY KEY (accountsig, "
                          "repoid))",
                          "CREATE TABLE SyncErrorID (     id integer NOT NULL,      accountsig "
                          "VARCHAR(255) NOT NULL,      PRIMARY KEY (accountsig))"}));

    m_context.dir = m_dir.path();
    SyncErrorStore again;
    again.setSignatureSource([] { return QStringLiteral("abcdef0"); });
    QVERIFY(again.start());
    QCOMPARE(again.getRepoSyncError("r1"), 35);
    QCOMPARE(again.getLatestErrorId(), 4);
}

// A data folder where the file cannot be made is a fatal start-up error,
// reported once; the store then answers "none" and keeps nothing.
void SyncErrorStoreTest::cannotOpen()
{
    m_context.dir = m_dir.filePath("missing/folder");
    SyncErrorStore store;
    QVERIFY(!store.start());
    QCOMPARE(m_context.fatal, QStringList{"failed to open sync error id database"});
    QVERIFY(!store.isOpen());
    store.saveRepoSyncError("r1", 5);
    store.saveLatestErrorId(9);
    QCOMPARE(store.getRepoSyncError("r1"), -1);
    QCOMPARE(store.getLatestErrorId(), 0);
}

// Built over the account store, the store keeps rows under the signature of
// that store's current account, whichever it is at the time.
void SyncErrorStoreTest::followsTheAccountStore()
{
    AccountManager accounts(nullptr);
    QCOMPARE(accounts.start(), 0);
    SyncErrorStore store(&accounts);
    QVERIFY(store.start());
    const Account ann(QUrl("https://a.example.org"), "ann@example.org", "t1");
    const Account bob(QUrl("https://b.example.org"), "bob@example.org", "t2");

    accounts.saveAccount(ann);
    store.saveRepoSyncError("r1", 5);
    accounts.saveAccount(bob);
    QCOMPARE(store.getRepoSyncError("r1"), -1);
    store.saveRepoSyncError("r1", 9);
    accounts.saveAccount(ann);
    QCOMPARE(store.getRepoSyncError("r1"), 5);
    QVERIFY(m_context.fatal.isEmpty());
}

QTEST_GUILESS_MAIN(SyncErrorStoreTest)
#include "test_sync_error_store.moc"
