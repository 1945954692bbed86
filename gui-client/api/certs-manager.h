/*
 * CertsManager: the server certificates the user chose to trust although
 * TLS verification of the server failed.
 *
 * They live in "certs.db" in the data folder, table
 *
 *     CREATE TABLE IF NOT EXISTS Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)
 *
 * one row per server address: `url` is the certificate key of the server
 * (certKeyForUrl), `cert` the certificate's PEM text in standard Base64
 * without line breaks. The sync daemon reads the same table (it never
 * writes it) and trusts a row's certificate for the host of its key only,
 * so the layout and the encoding are shared with it and must not change.
 * A loaded copy is kept in memory; the client never deletes a row.
 *
 * Like a browser's exception, a row also keeps what the user accepted with
 * the certificate: the column `errors` (added to older files at start, the
 * daemon never reads it) holds the kinds of TLS error, QSslError::SslError
 * numbers joined by ','. A row written before the column existed (NULL)
 * accepted the trust errors only (CertificateTrust::isTrustError), which is
 * all the client then let a stored certificate answer.
 *
 *     CertsManager certs;                           // owned by the applet
 *     certs.start();                                // after the account store
 *     certs.saveCertificate(url, certificate);      // the user accepted it
 *     if (certs.getCertificate(url) == presented) ...
 *
 * Failures to write are logged; the certificate then stays trusted in
 * memory until the program ends. GUI thread, except getCertificate and
 * acceptedErrors, which the file transfers' thread asks too (the loaded
 * copy is kept under a lock).
 *
 * certs.db is owner-only like accounts.db: the daemon trusts what it holds.
 */
#ifndef TV_CLIENT_CERTS_MANAGER_H
#define TV_CLIENT_CERTS_MANAGER_H

#include <QHash>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <sqlite3.h>

#include <mutex>

class CertsManager
{
public:
    CertsManager();
    ~CertsManager();
    CertsManager(const CertsManager &) = delete;
    CertsManager &operator=(const CertsManager &) = delete;

    // Opens certs.db in the data folder (applicationContext()), owner-only,
    // creates the table when missing and loads every row. 0; -1 when the
    // database cannot be opened, after the warning "failed to open certs
    // database PATH: MESSAGE" and the fatal error "failed to open certs
    // database" (ApplicationContext::exitWithError).
    int start();

    // What is stored for one key.
    struct StoredCertificate
    {
        QSslCertificate certificate;
        QSet<QSslError::SslError> acceptedErrors;
    };

    // Trusts `certificate` for the key of `url` from now on, with the trust
    // errors accepted, replacing what was stored for that key, in memory
    // and in the table.
    void saveCertificate(const QUrl &url, const QSslCertificate &certificate);
    // The same with exactly the kinds of error in `acceptedErrors`.
    void saveCertificate(const QUrl &url, const QSslCertificate &certificate,
                         const QSet<QSslError::SslError> &acceptedErrors);

    // The certificate stored for the key of `url`; null when there is none
    // (or before start).
    QSslCertificate getCertificate(const QUrl &url) const;
    // The kinds of error accepted with it; empty when none is stored.
    QSet<QSslError::SslError> acceptedErrors(const QUrl &url) const;

    // Reads every row into memory (start does this). Rows whose `cert` is
    // NULL or does not decode to a certificate are skipped and kept.
    void loadCertificates();

    // "SCHEME://HOST" plus ":PORT" only when the URL names a port: path,
    // query and user never count, and "https://h" and "https://h:443" are
    // two keys.
    static QString certKeyForUrl(const QUrl &url);

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    QHash<QString, StoredCertificate> m_certs;
    sqlite3 *m_db = nullptr;
};

#endif
