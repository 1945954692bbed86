// TLS trust: the trust file, certs.db and switching verification off,
// against a test server with a self-signed certificate.
#include "http-request.h"
#include "http_fixture.h"
#include "test_server.h"

#include "db.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tvtest::SyncTestServer;

/* The common names of every certificate in a PEM file. */
std::vector<std::string> cert_names (const std::string &path)
{
    std::vector<std::string> names;
    BIO *in = BIO_new_file (path.c_str (), "r");
    if (!in)
        return names;
    while (X509 *cert = PEM_read_bio_X509 (in, nullptr, nullptr, nullptr)) {
        char cn[256] = "";
        X509_NAME_get_text_by_NID (X509_get_subject_name (cert), NID_commonName, cn, sizeof (cn));
        names.push_back (cn);
        X509_free (cert);
    }
    BIO_free (in);
    return names;
}

/* A self-signed certificate named `cn` that expired an hour ago, as PEM. */
std::string expired_cert_pem (const char *cn)
{
    EVP_PKEY *key = EVP_EC_gen ("prime256v1");
    X509 *cert = X509_new ();
    X509_set_version (cert, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (cert), 7);
    X509_gmtime_adj (X509_getm_notBefore (cert), -7200);
    X509_gmtime_adj (X509_getm_notAfter (cert), -3600);
    X509_NAME *name = X509_get_subject_name (cert);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
    X509_set_issuer_name (cert, name);
    X509_set_pubkey (cert, key);
    X509_sign (cert, key, EVP_sha256 ());
    BIO *out = BIO_new (BIO_s_mem ());
    PEM_write_bio_X509 (out, cert);
    char *data = nullptr;
    long len = BIO_get_mem_data (out, &data);
    std::string pem (data, len);
    BIO_free (out);
    X509_free (cert);
    EVP_PKEY_free (key);
    return pem;
}

class HttpTlsTest : public tvtest::SessionTest {
protected:
    void SetUp () override
    {
        SessionTest::SetUp ();
        m_cert = m_dir.join ("cert.pem");
        m_key = m_dir.join ("key.pem");
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                          " -keyout '" +
                          m_key + "' -out '" + m_cert + "' 2>/dev/null";
        ASSERT_EQ (system (cmd.c_str ()), 0);
        ASSERT_TRUE (m_server.start (m_cert, m_key));
        m_host = m_server.url ();
        ASSERT_EQ (http_tx_manager_start (m_mgr), 0);
    }

    /* One GET of the protocol version from `host` (the server's own by
     * default): the status, or -libcurl code. */
    int request (const std::string &host = std::string ())
    {
        const std::string &h = host.empty () ? m_host : host;
        HttpConnectionPool *pool = http_conn_pool_find (m_mgr, h.c_str ());
        HttpConnection *conn = http_conn_pool_get (pool);
        int status = 0, curl_error = 0;
        std::string url = h + "/lumvhttp/protocol-version";
        int rc = http_get (conn, url.c_str (), nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                           TRUE, HTTP_LOW_SPEED_TIME, &curl_error);
        http_conn_pool_put (pool, conn);
        return rc == 0 ? status : -curl_error;
    }

    /* Destroys the idle connections to `host` (the server's own by
     * default). */
    void drop_idle (const std::string &host = std::string ())
    {
        HttpConnectionPool *pool =
            http_conn_pool_find (m_mgr, (host.empty () ? m_host : host).c_str ());
        while (http_conn_pool_idle_count (pool) > 0) {
            HttpConnection *conn = http_conn_pool_get (pool);
            conn->release = 1;
            http_conn_pool_put (pool, conn);
        }
    }

    /* Rows of (key, Base64 certificate), as the client writes them. */
    void write_certs_db (const std::vector<std::pair<std::string, std::string>> &rows,
                         bool with_table = true)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ (sqlite_open_db (m_dir.join ("data/certs.db").c_str (), &db), 0);
        if (with_table) {
            sqlite_query_exec (db, "DROP TABLE IF EXISTS Certs", 0);
            sqlite_query_exec (
                db, "CREATE TABLE IF NOT EXISTS Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)",
                0);
            for (const auto &row : rows)
                sqlite_query_exec (db, "REPLACE INTO Certs VALUES (?, ?)", 2, "string",
                                   row.first.c_str (), "string", row.second.c_str ());
        } else {
            sqlite_query_exec (db, "CREATE TABLE IF NOT EXISTS Other (x TEXT)", 0);
        }
        sqlite_close_db (db);
    }

    std::string base64 (const std::string &data)
    {
        gchar *b = g_base64_encode ((const guchar *)data.data (), data.size ());
        std::string out = b;
        g_free (b);
        return out;
    }

    SyncTestServer m_server;
    std::string m_cert, m_key, m_host;
};

TEST_F (HttpTlsTest, SelfSignedNeedsCertsDbOrNoVerification)
{
    int r = request ();
    EXPECT_EQ (r, -CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ (curl_error_to_sync_error (-r), 17);

    /* The first request built the trust file from the system bundle. */
    std::string bundle = m_dir.join ("data/ca-bundle.pem");
    EXPECT_FALSE (cert_names (bundle).empty ());

    /* A certs.db without the table adds nothing and says nothing. */
    write_certs_db ({}, false);
    m_log.clear ();
    EXPECT_EQ (request (), -CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE (m_log.contains ("certs.db"));
    EXPECT_FALSE (m_log.contains ("BIO"));

    /* Bad rows are skipped; the good one is trusted. */
    write_certs_db ({{m_host + "/a", "@@@ not base64 @@@"},
                     {"https://127.0.0.1:1", base64 ("not a certificate")},
                     {m_host, base64 (m_dir.read ("cert.pem"))}});
    EXPECT_EQ (request (), 200);
    EXPECT_TRUE (m_log.contains ("Failed to read PEM from BIO"));

    /* Without certs.db only switching verification off helps, and a
     * connection made without verification is not reused once it is on.
     * (The verified connection of the last request is dropped first.) */
    drop_idle ();
    ASSERT_EQ (unlink (m_dir.join ("data/certs.db").c_str ()), 0);
    EXPECT_EQ (request (), -CURLE_PEER_FAILED_VERIFICATION);
    m_session->disable_verify_certificate = TRUE;
    EXPECT_EQ (request (), 200);
    m_session->disable_verify_certificate = FALSE;
    EXPECT_EQ (request (), -CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F (HttpTlsTest, StoredCertificateIsTrustedForItsHostOnly)
{
    /* The server answers as "127.0.0.1" and as "localhost" with the same
     * certificate; the user accepted it for one of them. */
    const std::string port = m_host.substr (m_host.rfind (':') + 1);
    const std::string as_ip = "https://127.0.0.1:" + port;
    const std::string as_name = "https://localhost:" + port;
    const std::string cert = base64 (m_dir.read ("cert.pem"));

    write_certs_db ({{as_name, cert}});
    EXPECT_EQ (request (as_name), 200);
    EXPECT_EQ (request (as_ip), -CURLE_PEER_FAILED_VERIFICATION);

    /* Keyed by host: another scheme or port of that host counts, as the
     * file server and the notification ports share the certificate. (No
     * connection verified before is reused.) */
    drop_idle (as_name);
    write_certs_db ({{"https://127.0.0.1", cert}});
    EXPECT_EQ (request (as_ip), 200);
    EXPECT_EQ (request (as_name), -CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F (HttpTlsTest, TrustFileIsBuiltWholeOnce)
{
    /* A system bundle with an expired certificate, the real system
     * certificates, and last the server's own. */
    std::string system_certs;
    g_autofree char *sys = nullptr;
    gsize sys_len = 0;
    if (g_file_get_contents (HTTP_SYSTEM_CA_BUNDLE, &sys, &sys_len, nullptr))
        system_certs.assign (sys, sys_len);
    size_t n_system = cert_names (HTTP_SYSTEM_CA_BUNDLE).size ();
    m_dir.write ("system.pem",
                 expired_cert_pem ("expired.test") + system_certs + m_dir.read ("cert.pem"));
    g_free (m_mgr->system_ca_bundle_path);
    m_mgr->system_ca_bundle_path = g_strdup (m_dir.join ("system.pem").c_str ());

    /* Many first requests at once: each sees no file or the whole file. */
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; i++)
        threads.emplace_back ([&] {
            if (request () == 200)
                ok++;
        });
    for (auto &t : threads)
        t.join ();
    EXPECT_EQ (ok, 8);

    std::vector<std::string> names = cert_names (m_dir.join ("data/ca-bundle.pem"));
    EXPECT_GE (names.size (), 1u);
    EXPECT_LE (names.size (), n_system + 1);
    EXPECT_EQ (names.back (), "127.0.0.1");
    for (const std::string &n : names)
        EXPECT_NE (n, "expired.test");

    /* No temporary file is left beside it. */
    DIR *d = opendir (m_dir.join ("data").c_str ());
    ASSERT_NE (d, nullptr);
    while (struct dirent *e = readdir (d))
        EXPECT_FALSE (g_str_has_prefix (e->d_name, "ca-bundle.pem.")) << e->d_name;
    closedir (d);

    /* Start deletes it; the next request builds it again. */
    ASSERT_EQ (http_tx_manager_start (m_mgr), 0);
    EXPECT_FALSE (g_file_test (m_dir.join ("data/ca-bundle.pem").c_str (), G_FILE_TEST_EXISTS));
    EXPECT_EQ (request (), 200);
    EXPECT_EQ (cert_names (m_dir.join ("data/ca-bundle.pem")).size (), names.size ());
}

} // namespace
