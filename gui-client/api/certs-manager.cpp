#include "certs-manager.h"

#include "accounts-db.h"
#include "application-context.h"
#include "paths.h"
#include "sqlite-helpers.h"

#include <QObject>

namespace {

const char kCreateTable[]
        = "CREATE TABLE IF NOT EXISTS Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)";

bool loadRow(sqlite3_stmt *stmt, void *data)
{
    auto *certs = static_cast<QHash<QString, QSslCertificate> *>(data);
    const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    if (!text)
        return true;
    // Lenient: characters outside the Base64 alphabet are skipped.
    const QSslCertificate certificate(QByteArray::fromBase64(QByteArray(text)), QSsl::Pem);
    if (!certificate.isNull())
        certs->insert(QString::fromUtf8(key), certificate);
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
    loadCertificates();
    return 0;
}

void CertsManager::loadCertificates()
{
    if (m_db)
        sqliteForeachSelectedRow(m_db, "SELECT url, cert FROM Certs", loadRow, &m_certs);
}

void CertsManager::saveCertificate(const QUrl &url, const QSslCertificate &certificate)
{
    const QString key = certKeyForUrl(url);
    m_certs.insert(key, certificate);
    if (!m_db)
        return;

    // Bound, never pasted into the text: the key comes from a server
    // address.
    sqlite3_stmt *stmt = sqlitePrepareQuery(m_db, "REPLACE INTO Certs VALUES (?, ?)");
    if (!stmt)
        return;
    const QByteArray keyText = key.toUtf8();
    const QByteArray certText = certificate.toPem().toBase64();
    sqlite3_bind_text(stmt, 1, keyText.constData(), int(keyText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, certText.constData(), int(certText.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        qWarning("failed to save the certificate for %s: %s", keyText.constData(),
                 sqlite3_errmsg(m_db));
    sqlite3_finalize(stmt);
}

QSslCertificate CertsManager::getCertificate(const QUrl &url) const
{
    return m_certs.value(certKeyForUrl(url));
}

QString CertsManager::certKeyForUrl(const QUrl &url)
{
    QUrl key;
    key.setScheme(url.scheme());
    key.setHost(url.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    key.setPort(url.port());
    return key.toString();
}
