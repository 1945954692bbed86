/*
 * Keeps the server certificates the user accepted, keyed by scheme, host and port, in a hash
 * guarded by a mutex and mirrored in the SQLite table Certs. start opens the database, brings the
 * table up to date and loads every row through loadRow. Until start opens the database, m_db is
 * null and saves reach memory only. Each save writes memory first and then one REPLACE row; the
 * two lookups read memory only, under the lock.
 */
#include "certs-manager.h"

#include "accounts-db.h"
#include "application-context.h"
#include "paths.h"
#include "sqlite-helpers.h"

#include <QObject>

#include <algorithm>

namespace {

const char kCreateTable[]
        = "CREATE TABLE IF NOT EXISTS Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)";
// Added later: the kinds of error the user accepted with the certificate,
// QSslError::SslError numbers joined by ','. Older rows hold NULL, which
// stands for what the client then accepted: the trust errors.
const char kAddErrorsColumn[] = "ALTER TABLE Certs ADD COLUMN errors TEXT";

bool noteErrorsColumn(sqlite3_stmt *stmt, void *data)
{
    const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    if (name && qstrcmp(name, "errors") == 0) {
        *static_cast<bool *>(data) = true;
        return false;
    }
    return true;
}

// Built fresh on each call; used for NULL cells and by the one-argument saveCertificate.
QSet<QSslError::SslError> trustErrorKinds()
{
    return {QSslError::UnableToGetIssuerCertificate,   QSslError::UnableToGetLocalIssuerCertificate,
            QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
            QSslError::SelfSignedCertificateInChain,   QSslError::CertificateUntrusted};
}

// The numbers are sorted so that equal sets always give equal text whatever the hash order: kinds
// numbered 12 and 3 give "3,12".
QByteArray encodeKinds(const QSet<QSslError::SslError> &kinds)
{
    QList<int> numbers;
    for (QSslError::SslError kind : kinds)
        numbers.append(int(kind));
    std::sort(numbers.begin(), numbers.end());
    QByteArrayList parts;
    for (int number : numbers)
        parts.append(QByteArray::number(number));
    return parts.join(',');
}

// Each comma-separated part is trimmed and parsed, and parts that are not integers are dropped, so
// " 3, x,12" gives the kinds 3 and 12.
QSet<QSslError::SslError> decodeKinds(const char *text)
{
    if (!text)
        return trustErrorKinds();
    QSet<QSslError::SslError> kinds;
    for (const QByteArray &part : QByteArray(text).split(',')) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok);
        if (ok)
            kinds.insert(QSslError::SslError(number));
    }
    return kinds;
}

// Column order follows the SELECT in loadCertificates: url, cert, errors. A row whose cert is NULL
// or is no PEM certificate stays in the table but is left out of memory.
bool loadRow(sqlite3_stmt *stmt, void *data)
{
    auto *certs = static_cast<QHash<QString, CertsManager::StoredCertificate> *>(data);
    const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    if (!text)
        return true;
    // Lenient: characters outside the Base64 alphabet are skipped.
    const QSslCertificate certificate(QByteArray::fromBase64(QByteArray(text)), QSsl::Pem);
    const auto *errors = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2));
    if (!certificate.isNull())
        certs->insert(QString::fromUtf8(key), {certificate, decodeKinds(errors)});
    return true;
}

} // namespace

CertsManager::CertsManager() = default;

CertsManager::~CertsManager()
{
    if (m_db)
        sqlite3_close(m_db);
}

int CertsManager::start()
{
    const QString dataDir = applicationContext()->dataDir();
    const QString path = pathJoin(dataDir, QStringLiteral("certs.db"));
    QString error = QStringLiteral("no data folder");
    if (!dataDir.isEmpty())
        m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qWarning("failed to open certs database %s: %s", qUtf8Printable(path),
                 qUtf8Printable(error));
        applicationContext()->exitWithError(QObject::tr("failed to open certs database"));
        return -1;
    }
    sqliteExecSql(m_db, kCreateTable);
    bool hasErrorsColumn = false;
    sqliteForeachSelectedRow(m_db, "PRAGMA table_info(Certs)", noteErrorsColumn, &hasErrorsColumn);
    if (!hasErrorsColumn)
        sqliteExecSql(m_db, kAddErrorsColumn);
    loadCertificates();
    return 0;
}

void CertsManager::loadCertificates()
{
    if (!m_db)
        return;
    // The lock is held across the whole read, so a lookup from another thread sees the rows either
    // before or after the load, never halfway.
    std::lock_guard<std::mutex> lock(m_mutex);
    sqliteForeachSelectedRow(m_db, "SELECT url, cert, errors FROM Certs", loadRow, &m_certs);
}

void CertsManager::saveCertificate(const QUrl &url, const QSslCertificate &certificate)
{
    saveCertificate(url, certificate, trustErrorKinds());
}

void CertsManager::saveCertificate(const QUrl &url, const QSslCertificate &certificate,
                                   const QSet<QSslError::SslError> &acceptedErrors)
{
    const QString key = certKeyForUrl(url);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Memory is updated before, and apart from, the database, so the certificate is trusted
        // for this run even when m_db is null or the write below fails.
        m_certs.insert(key, {certificate, acceptedErrors});
    }
    if (!m_db)
        return;

    // Bound, never pasted into the text: the key comes from a server
    // address.
    sqlite3_stmt *stmt
            = sqlitePrepareQuery(m_db, "REPLACE INTO Certs (url, cert, errors) VALUES (?, ?, ?)");
    if (!stmt)
        return;
    const QByteArray keyText = key.toUtf8();
    // Stored as Base64 of the PEM text, which loadRow undoes with fromBase64.
    const QByteArray certText = certificate.toPem().toBase64();
    const QByteArray errorsText = encodeKinds(acceptedErrors);
    sqlite3_bind_text(stmt, 1, keyText.constData(), int(keyText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, certText.constData(), int(certText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, errorsText.constData(), int(errorsText.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        qWarning("failed to save the certificate for %s: %s", keyText.constData(),
                 sqlite3_errmsg(m_db));
    sqlite3_finalize(stmt);
}

QSslCertificate CertsManager::getCertificate(const QUrl &url) const
{
    const QString key = certKeyForUrl(url);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A missing key yields a default StoredCertificate, so a null certificate; acceptedErrors
    // likewise yields an empty set.
    return m_certs.value(key).certificate;
}

QSet<QSslError::SslError> CertsManager::acceptedErrors(const QUrl &url) const
{
    const QString key = certKeyForUrl(url);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_certs.value(key).acceptedErrors;
}

QString CertsManager::certKeyForUrl(const QUrl &url)
{
    QUrl key;
    key.setScheme(url.scheme());
    key.setHost(url.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    key.setPort(url.port());
    return key.toString();
}
