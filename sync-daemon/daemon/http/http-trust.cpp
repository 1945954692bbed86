#include "http-request.h"

#include "atomic-file.h"
#include "db.h"
#include "fileops.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <errno.h>
#include <string.h>

namespace {

/* Copies the unexpired certificates of the system bundle into a new trust
 * file, replaced whole (atomic-file.h): a request sees either no trust
 * file or a whole one. 0 or -1 (logged). */
int build_ca_bundle (HttpTxManager *mgr)
{
    BIO *in = BIO_new_file (mgr->system_ca_bundle_path, "r");
    if (!in) {
        g_warning ("Failed to open system cert bundle %s.\n", mgr->system_ca_bundle_path);
        ERR_clear_error ();
        return -1;
    }
    BIO *out = BIO_new (BIO_s_mem ());
    if (!out) {
        g_warning ("Failed to write certificate.\n");
        BIO_free (in);
        return -1;
    }

    int written = 0;
    for (;;) {
        X509 *cert = PEM_read_bio_X509 (in, nullptr, nullptr, nullptr);
        if (!cert)
            break;
        if (X509_cmp_current_time (X509_get0_notAfter (cert)) < 0) {
            X509_free (cert);
            continue;
        }
        if (PEM_write_bio_X509 (out, cert))
            written++;
        else
            g_warning ("Failed to write certificate.\n");
        X509_free (cert);
    }
    /* The read loop ends on an error entry ("no start line"). */
    ERR_clear_error ();
    BIO_free (in);

    int ret = -1;
    if (written == 0) {
        g_warning ("No usable certificate in %s.\n", mgr->system_ca_bundle_path);
    } else {
        char *data = nullptr;
        long len = BIO_get_mem_data (out, &data);
        LumvAtomicFileOptions opts;
        memset (&opts, 0, sizeof (opts));
        opts.mode = 0644;
        opts.flush = LUMV_AF_FLUSH_ALL;
        if (len > 0 && lumv_atomic_file_replace (lumv_fs_real (), mgr->ca_bundle_path, data,
                                                 (size_t)len, &opts) == 0)
            ret = 0;
        else
            g_warning ("Failed to write cabundle file %s: %s\n", mgr->ca_bundle_path,
                       strerror (errno));
    }
    BIO_free (out);
    return ret;
}

/* The host of `url` in lower case (an IPv6 address in brackets), or NULL
 * when it has none. A free string. */
char *url_host (const char *url)
{
    CURLU *u = curl_url ();
    char *host = nullptr, *lower = nullptr;
    if (u && curl_url_set (u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get (u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
        lower = g_ascii_strdown (host, -1);
    curl_free (host);
    curl_url_cleanup (u);
    return lower;
}

struct StoredCertsFor {
    X509_STORE *store;
    const char *host;
};

gboolean add_cert_row (sqlite3_stmt *stmt, void *data)
{
    StoredCertsFor *target = static_cast<StoredCertsFor *> (data);
    /* A certificate the user accepted vouches for the server it was shown
     * for, never for every host. The key is "scheme://host[:port]"; the
     * port is left out of the match, as the file server and notification
     * ports of a server share its certificate. */
    const char *key = (const char *)sqlite3_column_text (stmt, 0);
    const char *text = (const char *)sqlite3_column_text (stmt, 1);
    if (!key || !text)
        return TRUE;
    char *host = url_host (key);
    gboolean same_host = host && g_strcmp0 (host, target->host) == 0;
    g_free (host);
    if (!same_host)
        return TRUE;

    gsize len = 0;
    guchar *pem = g_base64_decode (text, &len);
    if (!pem || len == 0 || len > G_MAXINT) {
        g_warning ("Failed to decode base64.\n");
        g_free (pem);
        return TRUE;
    }
    BIO *bio = BIO_new (BIO_s_mem ());
    if (!bio) {
        g_warning ("Failed to alloc BIO\n");
        g_free (pem);
        return TRUE;
    }
    if (BIO_write (bio, pem, (int)len) != (int)len) {
        g_warning ("Failed to write pem to BIO\n");
    } else {
        X509 *cert = PEM_read_bio_X509 (bio, nullptr, nullptr, nullptr);
        if (!cert) {
            g_warning ("Failed to read PEM from BIO\n");
        } else {
            /* A certificate already in the store is refused; that is fine. */
            X509_STORE_add_cert (target->store, cert);
            X509_free (cert);
        }
    }
    ERR_clear_error ();
    BIO_free (bio);
    g_free (pem);
    return TRUE;
}

} // namespace

int http_tx_manager_prepare_ca_bundle (HttpTxManager *mgr)
{
    if (!mgr->ca_bundle_path)
        return -1;

    g_mutex_lock (&mgr->ca_bundle_lock);
    LumvStat st;
    gboolean ready = lumv_stat (mgr->ca_bundle_path, &st) == 0 && S_ISREG (st.st_mode);
    if (!ready)
        ready = build_ca_bundle (mgr) == 0;
    g_mutex_unlock (&mgr->ca_bundle_lock);
    return ready ? 0 : -1;
}

void load_ca_bundle (CURL *handle, HttpTxManager *mgr)
{
    if (http_tx_manager_prepare_ca_bundle (mgr) == 0)
        curl_easy_setopt (handle, CURLOPT_CAINFO, mgr->ca_bundle_path);
}

void http_add_stored_certs (HttpTxManager *mgr, void *ssl_ctx, const char *url)
{
    LumvStat st;
    if (!mgr || !mgr->certs_db_path || !ssl_ctx || !url ||
        lumv_stat (mgr->certs_db_path, &st) < 0 || !S_ISREG (st.st_mode))
        return;
    char *host = url_host (url);
    if (!host)
        return;

    /* The client owns certs.db: the daemon only reads it. */
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2 (mgr->certs_db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        g_warning ("Failed to open certs.db\n");
        sqlite3_close (db);
        g_free (host);
        return;
    }
    if (sqlite_query_row_exists (
            db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='Certs';", 0)) {
        StoredCertsFor target = {SSL_CTX_get_cert_store (static_cast<SSL_CTX *> (ssl_ctx)), host};
        sqlite_query_foreach_row (db, "SELECT url, cert FROM Certs;", add_cert_row, &target, 0);
    }
    sqlite_close_db (db);
    g_free (host);
}

CURLcode add_stored_certs_to_ssl_ctx (CURL *handle, void *ssl_ctx, void *data)
{
    /* The URL of the transfer that is connecting: a connection is only
     * ever made to, and reused for, that URL's host. */
    char *url = nullptr;
    if (curl_easy_getinfo (handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK)
        http_add_stored_certs (static_cast<HttpTxManager *> (data), ssl_ctx, url);
    return CURLE_OK;
}
