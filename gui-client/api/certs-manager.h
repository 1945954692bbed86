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
 *     CertsManager certs;                           // owned by the applet
 *     certs.start();                                // after the account store
 *     certs.saveCertificate(url, certificate);      // the user accepted it
 *     if (certs.getCertificate(url) == presented) ...
 *
 * Failures to write are logged; the certificate then stays trusted in
 * memory until the program ends. GUI thread only; no lock.
 *
 * certs.db is owner-only like accounts.db: the daemon trusts what it holds.
 */
#ifndef TV_CLIENT_CERTS_MANAGER_H
#define TV_CLIENT_CERTS_MANAGER_H

#include <QHash>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <sqlite3.h>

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

    // Trusts `certificate` for the key of `url` from now on, replacing the
    // certificate stored for that key, in memory and in the table.
    void saveCertificate(const QUrl &url, const QSslCertificate &certificate);

    // The certificate stored for the key of `url`; null when there is none
    // (or before start).
    QSslCertificate getCertificate(const QUrl &url) const;

    // Reads every row into memory (start does this). Rows whose `cert` is
    // NULL or does not decode to a certificate are skipped and kept.
    void loadCertificates();

    // "SCHEME://HOST" plus ":PORT" only when the URL names a port: path,
    // query and user never count, and "https://h" and "https://h:443" are
    // two keys.
    static QString certKeyForUrl(const QUrl &url);

private:
    QHash<QString, QSslCertificate> m_certs;
    sqlite3 *m_db = nullptr;
};

#endif
