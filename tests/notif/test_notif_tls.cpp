// The websocket trusts what HTTP requests trust: the system certificates,
// the certificates in certs.db, or anything when verification is off.
#include "notif_fixture.h"

#include "db.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

namespace {

class NotifTlsTest : public tvtest::NotifTest {
protected:
    void SetUp () override
    {
        NotifTest::SetUp ();
        lumv_notif_manager_set_reconnect_interval_ms (notif (), 200);
        start_server (true);
    }

    /* A certs.db with one row for `key` (the server's own URL by default),
     * put in place whole: the connection thread may be reading the old one. */
    void write_certs_db (const std::string &pem, std::string key = std::string ())
    {
        if (key.empty ())
            key = url ();
        std::string tmp = m_dir.join ("certs.db.new");
        unlink (tmp.c_str ());
        sqlite3 *db = nullptr;
        ASSERT_EQ (sqlite_open_db (tmp.c_str (), &db), 0);
        sqlite_query_exec (
            db, "CREATE TABLE IF NOT EXISTS Certs (url VARCHAR(255) PRIMARY KEY, cert TEXT)", 0);
        gchar *b64 = g_base64_encode ((const guchar *)pem.data (), pem.size ());
        sqlite_query_exec (db, "REPLACE INTO Certs VALUES (?, ?)", 2, "string", key.c_str (),
                           "string", b64);
        g_free (b64);
        sqlite_close_db (db);
        ASSERT_EQ (rename (tmp.c_str (), m_dir.join ("data/certs.db").c_str ()), 0);
    }

    /* An attempt that started after this call was refused: the server
     * saw no websocket and the client is not connected. */
    void expect_refused ()
    {
        for (int i = 0; i < 2; i++) {
            m_log.clear ();
            ASSERT_TRUE (
                run_until ([&] { return m_log.contains ("SSL error: self-signed certificate"); }));
        }
        EXPECT_NE (status (), NOTIF_STATUS_CONNECTED);
        EXPECT_EQ (server_connections (false), 0);
    }
};

TEST_F (NotifTlsTest, SelfSignedServerIsRefusedUntilItsCertificateIsInCertsDb)
{
    lumv_notif_manager_connect_server (notif (), url ().c_str (), FALSE);
    expect_refused ();
    /* The trust file was built for the websocket as for HTTP requests. */
    EXPECT_TRUE (g_file_test (m_dir.join ("data/ca-bundle.pem").c_str (), G_FILE_TEST_IS_REGULAR));

    /* Another certificate in certs.db does not help. */
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      m_dir.join ("k2.pem") + "' -out '" + m_dir.join ("c2.pem") + "' 2>/dev/null";
    ASSERT_EQ (system (cmd.c_str ()), 0);
    write_certs_db (m_dir.read ("c2.pem"));
    expect_refused ();

    /* The server's own certificate, accepted for another host. */
    write_certs_db (m_dir.read ("cert.pem"), "https://localhost");
    expect_refused ();

    /* The server's own certificate, accepted by the user: the next attempt
     * connects. */
    write_certs_db (m_dir.read ("cert.pem"));
    EXPECT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTED; }, 10000));
    EXPECT_EQ (server_connections (true), 1);
}

TEST_F (NotifTlsTest, VerificationOffAcceptsSelfSignedServer)
{
    ASSERT_EQ (lumivar_session_config_set_string (m_session, "disable_verify_certificate", "true"),
               0);
    ASSERT_TRUE (connect_and_wait ());
    EXPECT_EQ (server_connections (true), 1);

    /* Subscriptions work over TLS like over plain HTTP. */
    std::string id = add_library ();
    std::string jwt = refresh_token_and_subscribe (id);
    (void)jwt;
    EXPECT_TRUE (
        run_until ([&] { return server_subscriptions () == std::vector<std::string> ({id}); }));
}

} // namespace
