// SQLite helpers: row iteration, failures and their warnings.
#include "sqlite-helpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

namespace {

// Collects the warnings of glib's default domain while it exists.
class WarningLog
{
public:
    WarningLog()
    {
        // A null domain with the full level mask captures every message of the default domain. The
        // handler receives this as user data, which is why copying is deleted: a copy would leave
        // the handler pointing at the original.
        m_handler = g_log_set_handler(nullptr, G_LOG_LEVEL_MASK, &WarningLog::collect, this);
    }
    // Removing the handler when the object leaves scope stops later messages from reaching a
    // destroyed object.
    ~WarningLog() { g_log_remove_handler(nullptr, m_handler); }
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    QStringList lines;

private:
    static void collect(const gchar *, GLogLevelFlags, const gchar *message, gpointer self)
    {
        static_cast<WarningLog *>(self)->lines.append(QString::fromUtf8(message));
    }
    guint m_handler;
};

struct Rows
{
    // Rows is shared across collectRow calls through the void pointer; seen counts every row
    // handed over, including the last one.
    int seen = 0;
    int stopAfter = -1; // -1: never stop
    QStringList names;
};

// Row callback for sqliteForeachSelectedRow: it records column 0 and returns false to stop. With
// stopAfter 2, the first row leaves seen at 1 and continues; the second makes seen 2 and stops
// with two names.
bool collectRow(sqlite3_stmt *stmt, void *data)
{
    auto *rows = static_cast<Rows *>(data);
    ++rows->seen;
    rows->names.append(
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
    return rows->stopAfter < 0 || rows->seen < rows->stopAfter;
}

bool interruptOnFirstRow(sqlite3_stmt *stmt, void *)
{
    // Interrupts its own connection from inside the step loop. It returns true, so iteration ends
    // because of the interrupt, not because the callback asked to stop.
    sqlite3_interrupt(sqlite3_db_handle(stmt));
    return true;
}

} // namespace

class SqliteTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void iteratesRows_data();
    void iteratesRows();
    void missingTable();
    void constraintViolation();
    void errorTextHidesValues_data();
    void errorTextHidesValues();
    void formatQuotesValues();
    void lockedDatabaseFails();
    void interruptedIterationFails();
    void corruptDatabaseFails();
    void elidesValues_data();
    void elidesValues();

private:
    sqlite3 *open(const QString &name);

    QTemporaryDir m_dir;
    sqlite3 *m_db = nullptr;
};

// Each call opens a separate connection to a file in m_dir. qFatal ends the whole run, since no
// later step can work without a handle.
sqlite3 *SqliteTest::open(const QString &name)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(qPrintable(m_dir.filePath(name)), &db) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(name));
    return db;
}

// Runs before each test. The composite primary key on (url, username) is what lets
// constraintViolation insert a duplicate.
void SqliteTest::init()
{
    m_db = open("test.db");
    QCOMPARE(sqliteExecSql(m_db, "CREATE TABLE Accounts (url TEXT, username TEXT, token TEXT,"
                                 " PRIMARY KEY (url, username));"
                                 "INSERT INTO Accounts VALUES ('https://a', 'ann', 't1');"
                                 "INSERT INTO Accounts VALUES ('https://a', 'bob', 't2');"
                                 "INSERT INTO Accounts VALUES ('https://b', 'cat', 't3');"),
             0);
}

void SqliteTest::cleanup()
{
    // Closing and deleting the file lets the next init's CREATE TABLE succeed on a fresh database.
    sqlite3_close(m_db);
    m_db = nullptr;
    QFile::remove(m_dir.filePath("test.db"));
}

void SqliteTest::iteratesRows_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("names");
    // ORDER BY fixes the order in which names reach the callback.
    const QByteArray all = "SELECT username FROM Accounts ORDER BY username";
    QTest::newRow("no rows") << QByteArray("SELECT username FROM Accounts WHERE url = 'none'") << -1
                             << 0 << QStringList();
    QTest::newRow("every row") << all << -1 << 3 << QStringList{"ann", "bob", "cat"};
    // The result counts rows handed to the callback, including the one where it returned false, so
    // stopAfter 1 yields 1, not 0.
    QTest::newRow("stop on first row counts it") << all << 1 << 1 << QStringList{"ann"};
    QTest::newRow("stop on second row") << all << 2 << 2 << QStringList{"ann", "bob"};
}

void SqliteTest::iteratesRows()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, stopAfter);
    QFETCH(int, result);
    QFETCH(QStringList, names);
    WarningLog log;
    Rows rows;
    rows.stopAfter = stopAfter;
    QCOMPARE(sqliteForeachSelectedRow(m_db, sql.constData(), collectRow, &rows), result);
    QCOMPARE(rows.names, names);
    // A successful iteration logs nothing.
    QCOMPARE(log.lines, QStringList());
}

void SqliteTest::missingTable()
{
    WarningLog log;
    Rows rows;
    // The token is a marker: the logged query must show it as "?".
    const char *sql = "SELECT username FROM Missing WHERE token = 'secret-token'";
    QCOMPARE(sqliteForeachSelectedRow(m_db, sql, collectRow, &rows), -1);
    QCOMPARE(rows.seen, 0);
    // Preparing the statement directly fails the same way and logs the same line, which is why two
    // identical lines are expected.
    QVERIFY(!sqlitePrepareQuery(m_db, sql));
    const QString expected = "Couldn't prepare query, error:1->'no such table: Missing'\n"
                             "\tSELECT username FROM Missing WHERE token = ?\n";
    QCOMPARE(log.lines, QStringList({expected, expected}));
    // After the failed prepare the connection still works; "SELECT 1" returns one row.
    QVERIFY(sqliteForeachSelectedRow(m_db, "SELECT 1", collectRow, &rows) == 1); // still usable
}

void SqliteTest::constraintViolation()
{
    WarningLog log;
    const QByteArray sql = sqliteFormat("INSERT INTO Accounts VALUES (%Q, %Q, %Q)", "https://a",
                                        "ann", "secret-token");
    QCOMPARE(sqliteExecSql(m_db, sql.constData()), -1);
    QCOMPARE(log.lines.size(), 1);
    QCOMPARE(log.lines.first(),
             QString("SQL error: 19 - UNIQUE constraint failed: Accounts.url, Accounts.username\n"
                     ":\tINSERT INTO Accounts VALUES (?, ?, ?)\n"));
    // Only the elided statement is logged, so the token literal is absent.
    QVERIFY(!log.lines.first().contains("secret"));
}

void SqliteTest::errorTextHidesValues_data()
{
    // SQLite's message quotes where it stumbled, values included.
    QTest::addColumn<QByteArray>("sql");
    // Each statement fails in SQLite's parser, and the parser's own message would quote the text
    // near the error.
    QTest::newRow("syntax error at a value")
            << QByteArray("UPDATE Accounts SET token = 'a' 'SECRET-TOKEN' WHERE username = 'ann'");
    QTest::newRow("unterminated value") << QByteArray("UPDATE Accounts SET token = 'SECRET-TOKEN");
    QTest::newRow("blob value") << QByteArray("SELECT X'SECRET' FROM Accounts");
}

void SqliteTest::errorTextHidesValues()
{
    QFETCH(QByteArray, sql);
    WarningLog log;
    QCOMPARE(sqliteExecSql(m_db, sql.constData()), -1);
    Rows rows;
    QCOMPARE(sqliteForeachSelectedRow(m_db, sql.constData(), collectRow, &rows), -1);
    // One line per failed call: one from exec, one from the row loop.
    QCOMPARE(log.lines.size(), 2);
    for (const QString &line : log.lines)
        QVERIFY2(!line.contains("SECRET"), qPrintable(line));
}

void SqliteTest::formatQuotesValues()
{
    // The quote inside the name would end a hand-written literal early. %Q doubles it, and a null
    // pointer becomes a bare NULL.
    const char *hostile = "x'); DROP TABLE Accounts; --";
    const QByteArray insert
            = sqliteFormat("INSERT INTO Accounts VALUES ('https://c', %Q, %Q)", hostile, nullptr);
    QCOMPARE(insert, QByteArray("INSERT INTO Accounts VALUES ('https://c', "
                                "'x''); DROP TABLE Accounts; --', NULL)"));
    QCOMPARE(sqliteExecSql(m_db, insert.constData()), 0);

    Rows rows;
    const QByteArray select
            = sqliteFormat("SELECT username FROM Accounts WHERE username = %Q", hostile);
    // The select matches exactly one row, whose username is the hostile text stored verbatim.
    QCOMPARE(sqliteForeachSelectedRow(m_db, select.constData(), collectRow, &rows), 1);
    QCOMPARE(rows.names, QStringList{hostile});
}

// Another connection holds the database: the query fails instead of
// reporting the rows it got before.
void SqliteTest::lockedDatabaseFails()
{
    // A second connection to the same file. BEGIN EXCLUSIVE holds its lock until the connection
    // closes, so m_db's read fails with code 5.
    sqlite3 *other = open("test.db");
    QCOMPARE(sqliteExecSql(other, "BEGIN EXCLUSIVE"), 0);
    WarningLog log;
    Rows rows;
    QCOMPARE(sqliteForeachSelectedRow(m_db, "SELECT username FROM Accounts", collectRow, &rows),
             -1);
    QCOMPARE(log.lines, QStringList{"Couldn't execute query, error: 5->'database is locked'\n"});
    // Closing the other connection releases the lock before cleanup deletes the file.
    sqlite3_close(other);
}

void SqliteTest::interruptedIterationFails()
{
    WarningLog log;
    // Passing a null data pointer works here because interruptOnFirstRow never reads its second
    // argument.
    QCOMPARE(sqliteForeachSelectedRow(m_db, "SELECT username FROM Accounts", interruptOnFirstRow,
                                      nullptr),
             -1);
    QCOMPARE(log.lines, QStringList{"Couldn't execute query, error: 9->'interrupted'\n"});
}

void SqliteTest::corruptDatabaseFails()
{
    // Enough rows for several pages; then the second page's header is broken.
    sqlite3 *db = open("corrupt.db");
    // With 512-byte pages, 200 rows of 100-character text fill many pages. page_size must be set
    // before the first table is created to take effect.
    QCOMPARE(sqliteExecSql(db, "PRAGMA page_size = 512; CREATE TABLE t (v TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 200) INSERT INTO t SELECT printf('%0100d', i) FROM n;"),
             0);
    sqlite3_close(db);
    QFile file(m_dir.filePath("corrupt.db"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Overwrites 16 bytes starting at byte 2048 with 0xFF, once the connection is closed and
    // nothing cached remains.
    QVERIFY(file.seek(4 * 512));
    QCOMPARE(file.write(QByteArray(16, '\xff')), qint64(16));
    file.close();

    db = open("corrupt.db");
    WarningLog log;
    Rows rows;
    QCOMPARE(sqliteForeachSelectedRow(db, "SELECT v FROM t", collectRow, &rows), -1);
    QCOMPARE(log.lines.size(), 1);
    // Only the prefix with code 11 is compared; the rest of SQLite's message is left free.
    QVERIFY2(log.lines.first().startsWith("Couldn't execute query, error: 11->"),
             qPrintable(log.lines.first()));
    sqlite3_close(db);
}

void SqliteTest::elidesValues_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("elided");
    // Every single-quoted literal, including X'..' blobs, becomes one "?". Double-quoted
    // identifiers stay as written.
    QTest::newRow("text") << QByteArray("a = 'x' AND b='y'") << QByteArray("a = ? AND b=?");
    QTest::newRow("doubled quote") << QByteArray("v = 'it''s' + 1") << QByteArray("v = ? + 1");
    QTest::newRow("blob") << QByteArray("k = X'00ff', x'aa'") << QByteArray("k = ?, ?");
    // The x of "max" is kept: only the quoted part is replaced.
    QTest::newRow("name ending in x") << QByteArray("max'a'") << QByteArray("max?");
    QTest::newRow("identifiers kept")
            << QByteArray("\"t\".\"c\" = 3") << QByteArray("\"t\".\"c\" = 3");
    // A literal with no closing quote is elided to the end of the text.
    QTest::newRow("unterminated") << QByteArray("a = 'sec") << QByteArray("a = ?");
    QTest::newRow("empty literal") << QByteArray("''") << QByteArray("?");
}

void SqliteTest::elidesValues()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, elided);
    QCOMPARE(sqliteElideValues(sql.constData()), elided);
}

QTEST_GUILESS_MAIN(SqliteTest)
#include "test_sqlite.moc"
