// The store of accepted certificates: keys, certs.db rows as the daemon
// reads them, replacement, damaged rows and a database that cannot open.
#include "account-fakes.h"
#include "certs-manager.h"
#include "test-certificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Starts `store` on `dir`.
int startIn(CertsManager &store, const QString &dir, QStringList *fatal = nullptr)
{
    // A local context set only for the duration of start and cleared right after, so no pointer to
    // it outlives this call.
    FakeContext context;
    context.dir = dir;
    setApplicationContext(&context);
    const int result = store.start();
    setApplicationContext(nullptr);
    // Copies the fatal errors the store reported to the context while starting.
    if (fatal)
        *fatal = context.fatalErrors;
    return result;
}

// The rows of table Certs, key -> cert text (null stays null).
QMap<QString, QVariant> readRows(const QString &path)
{
    // Reads certs.db read-only with SQLite directly, bypassing CertsManager; if the file does not
    // open, the result is an empty map.
    QMap<QString, QVariant> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        // If prepare fails, stmt stays null and the loop below reads nothing.
        sqlite3_prepare_v2(db, "SELECT url, cert FROM Certs", -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            // A NULL cert column gives a null pointer, which becomes an invalid QVariant rather
            // than an empty string.
            const auto *cert = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
            rows.insert(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))),
                    cert ? QVariant(QString::fromUtf8(cert)) : QVariant());
        }
        sqlite3_finalize(stmt);
    }
    // sqlite3_close accepts a null handle, so this also covers a failed open.
    sqlite3_close(db);
    return rows;
}

// Opens for writing, creating the file if needed, so tests can shape certs.db before any store
// opens it.
void execSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

// Each test starts its stores in its own temporary directory through startIn.
class CertsManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void certKeyForUrl_data();
    void certKeyForUrl();
    void savedRowIsBase64OfPem();
    void secondAcceptanceReplacesTheRow();
    void damagedRowsAreSkipped();
    void olderFileOpensAndKeepsAcceptedErrors();
    void fileIsOwnerOnly();
    void nothingBeforeStart();
    void unopenableDatabaseFails();

private:
    QTemporaryDir m_certDir;
    tvtest::TestCertificate m_first;
    tvtest::TestCertificate m_second;
};

void CertsManagerTest::initTestCase()
{
    // Distinct subject names let the openssl check below tell which certificate a row holds.
    m_first = tvtest::makeCertificate(m_certDir.path(), "first", "first.test");
    m_second = tvtest::makeCertificate(m_certDir.path(), "second", "second.test");
    QVERIFY(!m_first.certificate.isNull() && !m_second.certificate.isNull());
}

void CertsManagerTest::certKeyForUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    // clang-format off
    QTest::newRow("no port")          << "https://h"                        << "https://h";
    QTest::newRow("default port")     << "https://h:443"                    << "https://h:443";
    QTest::newRow("path and query")   << "https://h/api2/ping/?x=1#f"       << "https://h";
    QTest::newRow("user info")        << "https://ann:pw@h:8443/a"          << "https://h:8443";
    QTest::newRow("other scheme")     << "http://h/"                        << "http://h";
    QTest::newRow("upper-case host")  << "https://Files.Example.TEST/"      << "https://files.example.test";
    QTest::newRow("ip address")       << "https://127.0.0.1:8000/api2/"     << "https://127.0.0.1:8000";
    QTest::newRow("ipv6")             << "https://[::1]:8000/"              << "https://[::1]:8000";
    // clang-format on
}

void CertsManagerTest::certKeyForUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QCOMPARE(CertsManager::certKeyForUrl(QUrl(url)), key);
}

void CertsManagerTest::savedRowIsBase64OfPem()
{
    // The scope destroys the store before its file is read directly.
    QTemporaryDir dataDir;
    {
        CertsManager store;
        QCOMPARE(startIn(store, dataDir.path()), 0);
        store.saveCertificate(QUrl("https://h/api2/ping/"), m_first.certificate);
        QCOMPARE(store.getCertificate(QUrl("https://h/other/")), m_first.certificate);
        // Another key: not found.
        QVERIFY(store.getCertificate(QUrl("https://h:443/")).isNull());
    }
    const QMap<QString, QVariant> rows = readRows(dataDir.filePath("certs.db"));
    QCOMPARE(rows.keys(), QStringList{"https://h"});
    const QString text = rows.value("https://h").toString();
    // The stored text is a single line of Base64.
    QVERIFY(!text.contains('\n') && !text.contains('\r'));

    // What the daemon does with it: Base64 to PEM, read by the TLS library.
    const QString pemPath = dataDir.filePath("row.pem");
    QFile pem(pemPath);
    QVERIFY(pem.open(QIODevice::WriteOnly));
    // Decoding aborts on any invalid character and then yields nothing, so openssl would fail
    // instead of reading a partial certificate.
    pem.write(QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    pem.close();
    QProcess openssl;
    // Needs openssl on the PATH; the subject check proves the decoded bytes are a PEM certificate
    // that this library reads.
    openssl.start("openssl", {"x509", "-noout", "-subject", "-in", pemPath});
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY(openssl.readAllStandardOutput().contains("first.test"));

    // The next run finds it.
    CertsManager later;
    QCOMPARE(startIn(later, dataDir.path()), 0);
    QCOMPARE(later.getCertificate(QUrl("https://h")), m_first.certificate);
}

void CertsManagerTest::secondAcceptanceReplacesTheRow()
{
    QTemporaryDir dataDir;
    CertsManager store;
    QCOMPARE(startIn(store, dataDir.path()), 0);
    store.saveCertificate(QUrl("https://h:8443/a"), m_first.certificate);
    // Same key through a different path: the second save overwrites the first.
    store.saveCertificate(QUrl("https://h:8443/b"), m_second.certificate);
    QCOMPARE(store.getCertificate(QUrl("https://h:8443")), m_second.certificate);

    const QMap<QString, QVariant> rows = readRows(dataDir.filePath("certs.db"));
    QCOMPARE(rows.size(), 1);
    // The row text equals the Base64 of the PEM, with no line breaks.
    QCOMPARE(rows.value("https://h:8443").toString(),
             QString::fromLatin1(m_second.certificate.toPem().toBase64()));
    CertsManager later;
    QCOMPARE(startIn(later, dataDir.path()), 0);
    QCOMPARE(later.getCertificate(QUrl("https://h:8443")), m_second.certificate);
}

void CertsManagerTest::damagedRowsAreSkipped()
{
    QTemporaryDir dataDir;
    const QString path = dataDir.filePath("certs.db");
    // The two-column layout, with url as primary key, that other readers of the file use.
    execSql(path, "CREATE TABLE Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)");
    // Rows a, b and c must each yield no certificate: a NULL value, Base64 that is not a
    // certificate, and characters outside the Base64 alphabet.
    execSql(path, "INSERT INTO Certs VALUES ('https://a', NULL)");
    execSql(path, "INSERT INTO Certs VALUES ('https://b', 'bm90IGEgY2VydGlmaWNhdGU=')");
    execSql(path, "INSERT INTO Certs VALUES ('https://c', '@@@')");
    // Base64 with a line break inside: the decoder passes over it.
    QByteArray wrapped = m_first.certificate.toPem().toBase64();
    // Breaks the Base64 text after its first 40 characters.
    wrapped.insert(40, "\n");
    execSql(path, QByteArray("INSERT INTO Certs VALUES ('https://d', '" + wrapped + "')"));

    CertsManager store;
    // Damaged rows do not make start fail.
    QCOMPARE(startIn(store, dataDir.path()), 0);
    for (const char *skipped : {"https://a", "https://b", "https://c"})
        QVERIFY2(store.getCertificate(QUrl(skipped)).isNull(), skipped);
    QCOMPARE(store.getCertificate(QUrl("https://d")), m_first.certificate);
    // Skipped rows stay in the table.
    QCOMPARE(readRows(path).size(), 4);
}

void CertsManagerTest::olderFileOpensAndKeepsAcceptedErrors()
{
    // A file of a client that kept no error kinds: its row accepted the
    // trust errors, and it gains the column without losing the row.
    QTemporaryDir dataDir;
    const QString path = dataDir.filePath("certs.db");
    execSql(path, "CREATE TABLE Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)");
    execSql(path, QByteArray("INSERT INTO Certs VALUES ('https://old', '"
                             + m_first.certificate.toPem().toBase64() + "')"));
    // The kinds an old row is taken to have accepted; neither host name mismatch nor expiry is
    // among them.
    const QSet<QSslError::SslError> trustKinds = {
            QSslError::UnableToGetIssuerCertificate,   QSslError::UnableToGetLocalIssuerCertificate,
            QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
            QSslError::SelfSignedCertificateInChain,   QSslError::CertificateUntrusted};
    const QSet<QSslError::SslError> accepted
            = {QSslError::SelfSignedCertificate, QSslError::HostNameMismatch};
    {
        CertsManager store;
        QCOMPARE(startIn(store, dataDir.path()), 0);
        QCOMPARE(store.getCertificate(QUrl("https://old")), m_first.certificate);
        QCOMPARE(store.acceptedErrors(QUrl("https://old")), trustKinds);
        // The third argument stores which error kinds this certificate was accepted with.
        store.saveCertificate(QUrl("https://new"), m_second.certificate, accepted);
    }
    CertsManager later;
    QCOMPARE(startIn(later, dataDir.path()), 0);
    QCOMPARE(later.acceptedErrors(QUrl("https://old")), trustKinds);
    QCOMPARE(later.getCertificate(QUrl("https://new")), m_second.certificate);
    QCOMPARE(later.acceptedErrors(QUrl("https://new")), accepted);
    // An unknown address has no accepted kinds.
    QVERIFY(later.acceptedErrors(QUrl("https://none")).isEmpty());
    // The daemon's reading of the table is unchanged.
    QCOMPARE(readRows(path).size(), 2);
}

void CertsManagerTest::fileIsOwnerOnly()
{
    QTemporaryDir dataDir;
    CertsManager store;
    QCOMPARE(startIn(store, dataDir.path()), 0);
    // Every permission bit for group and others; none may be set on certs.db.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(dataDir.filePath("certs.db")) & others, QFile::Permissions());
}

void CertsManagerTest::nothingBeforeStart()
{
    // Before start there is no database, so lookups find nothing.
    CertsManager store;
    QVERIFY(store.getCertificate(QUrl("https://h")).isNull());
    // Without a database the certificate lives in memory only.
    store.saveCertificate(QUrl("https://h"), m_first.certificate);
    QCOMPARE(store.getCertificate(QUrl("https://h")), m_first.certificate);
}

void CertsManagerTest::unopenableDatabaseFails()
{
    QTemporaryDir dataDir;
    // A directory with the database's name makes the open fail.
    QVERIFY(QDir(dataDir.path()).mkdir("certs.db"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^failed to open certs database .*certs\\.db: "));
    CertsManager store;
    QStringList fatal;
    // start returns -1 and reports the fatal error through the context.
    QCOMPARE(startIn(store, dataDir.path(), &fatal), -1);
    QCOMPARE(fatal, QStringList{"failed to open certs database"});
    // After the failure the store still keeps certificates in memory.
    store.saveCertificate(QUrl("https://h"), m_first.certificate);
    QCOMPARE(store.getCertificate(QUrl("https://h")), m_first.certificate);
}

QTEST_GUILESS_MAIN(CertsManagerTest)
#include "test_certs_manager.moc"
