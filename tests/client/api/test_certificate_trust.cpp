// The certificate trust decision through the web-API exchange, against the
// test server serving self-signed certificates made at test time on
// loopback: questions, what is stored, what is ignored and what still
// fails, and a request deleted while its question is open.
#include "account-fakes.h"
#include "certificate-trust.h"
#include "certs-manager.h"
#include "exchange-hooks.h"
#include "lumivar-api-client.h"
#include "probe-request.h"
#include "test-certificate.h"
#include "test-exchange-hooks.h"
#include "test-server.h"
#include "user-prompts.h"

#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Answers the questions as the test says and records them.
struct CertificatePrompts : UserPrompts
{
    // Returned by askToTrustCertificate; the false default makes an unplanned trust question
    // refuse the certificate.
    bool trustAnswer = false;
    // Returned by confirmChangedCertificate; the default refuses a certificate that differs from
    // the stored one.
    CertificateChange changeAnswer = RejectChange;
    // Runs while a question is open, as a modal dialog's event loop would.
    std::function<void()> whileOpen;

    // The tests compare these counters to show which of the two questions came and how many times.
    int trustAsked = 0;
    // Keeps the text of the last trust question, so tests can look in it for the error strings and
    // the presented certificate's PEM.
    QString details;
    int changeAsked = 0;
    QUrl changeUrl;
    QSslCertificate current;
    QSslCertificate previous;

    // Records the question, then runs whileOpen before answering, so other requests, timers and
    // deferred deletions can progress while the question is still open.
    bool askToTrustCertificate(const QString &, const QString &text) override
    {
        ++trustAsked;
        details = text;
        if (whileOpen)
            whileOpen();
        return trustAnswer;
    }
    // Keeps the address and both certificates; the tests expect the full request address here,
    // ping path included, and not the shorter store key.
    CertificateChange confirmChangedCertificate(const QUrl &url, const QSslCertificate &now,
                                                const QSslCertificate &before) override
    {
        ++changeAsked;
        changeUrl = url;
        current = now;
        previous = before;
        if (whileOpen)
            whileOpen();
        return changeAnswer;
    }
};

} // namespace

// Each test gets a fresh certificate store and trust object in init, while the certificates and
// both TLS servers are made once for the whole run.
class CertificateTrustTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void unknownCertificate_data();
    void unknownCertificate();
    void storedEqualCertificateAsksNothing();
    void changedCertificate_data();
    void changedCertificate();
    void unshownNameMismatchStillFails();
    void acceptedErrorsAreRemembered();
    void oneQuestionServesConcurrentRequests();
    void requestDeletedWhileQuestionIsOpen();

private:
    // The ping path gives each request a path the server log can be filtered on, to prove whether
    // any HTTP request reached the server.
    QUrl pingUrl(const tvtest::TestServer &server) const { return server.url("/api2/ping/"); }

    // Declared before the servers, so it is destroyed after them and its certificate and key files
    // exist as long as the servers do.
    QTemporaryDir m_certDir;
    tvtest::TestCertificate m_cert;
    tvtest::TestCertificate m_other;
    // Issued for elsewhere.test but served on loopback, so connecting by address adds a host name
    // mismatch to the self-signed error.
    tvtest::TestCertificate m_misnamed;
    tvtest::TestServer m_server;
    tvtest::TestServer m_misnamedServer;
    // Held by pointer so init can replace it, giving every test an empty data directory and so an
    // empty certs.db.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<CertsManager> m_store;
    std::unique_ptr<CertificateTrust> m_trust;
    // Its address is handed to each CertificateTrust; init resets its values by assignment, which
    // keeps that address valid.
    CertificatePrompts m_prompts;
    // Tells the store where its data directory is through its dir member.
    FakeContext m_context;
};

void CertificateTrustTest::initTestCase()
{
    m_cert = tvtest::makeCertificate(m_certDir.path(), "server", "127.0.0.1", "IP:127.0.0.1");
    m_other = tvtest::makeCertificate(m_certDir.path(), "other", "127.0.0.1", "IP:127.0.0.1");
    m_misnamed = tvtest::makeCertificate(m_certDir.path(), "misnamed", "elsewhere.test",
                                         "DNS:elsewhere.test");
    QVERIFY(!m_cert.certificate.isNull() && !m_other.certificate.isNull()
            && !m_misnamed.certificate.isNull());
    QVERIFY(m_server.start({m_cert.certPath, m_cert.keyPath, 0}));
    QVERIFY(m_misnamedServer.start({m_misnamed.certPath, m_misnamed.keyPath, 0}));
    // Installed before any test's store starts, since the store reads its directory from the
    // application context.
    setApplicationContext(&m_context);
}

void CertificateTrustTest::cleanupTestCase()
{
    setApplicationContext(nullptr);
    // Its TLS connections close while the application still exists.
    LumivarApiClient::resetNetworkAccessManager();
    // Deletes objects whose deleteLater is still pending, before the test application ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CertificateTrustTest::init()
{
    m_dataDir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<CertsManager>();
    // Set before start so the store opens certs.db in this test's fresh directory.
    m_context.dir = m_dataDir->path();
    // A result of 0 means the store opened its database.
    QCOMPARE(m_store->start(), 0);
    m_trust = std::make_unique<CertificateTrust>(m_store.get(), &m_prompts);
    // Points the request exchange at this test's trust object; cleanup clears it so nothing is
    // left pointing at an object the next init destroys.
    testExchangeHooks().trust = m_trust.get();
    m_prompts = CertificatePrompts();
    // Clears the server log so request counts cover only this test.
    m_server.clearLog();
    // Each test starts on fresh connections: no TLS session from before.
    LumivarApiClient::resetNetworkAccessManager();
}

void CertificateTrustTest::cleanup()
{
    testExchangeHooks().trust = nullptr;
}

void CertificateTrustTest::unknownCertificate_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void CertificateTrustTest::unknownCertificate()
{
    // The store is empty, so the presented certificate is unknown and only the trust question can
    // be asked, never the change question.
    QFETCH(bool, yes);
    m_prompts.trustAnswer = yes;
    ProbeRequest request(pingUrl(m_server), LumivarApiRequest::Get);
    const Outcome outcome = runRequest(&request);
    // Whatever the answer, the request ends with exactly one signal.
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(m_prompts.trustAsked, 1);
    QCOMPARE(m_prompts.changeAsked, 0);
    QVERIFY2(m_prompts.details.contains(QSslError(QSslError::SelfSignedCertificate).errorString()),
             qPrintable(m_prompts.details));
    // The question shows both the self-signed error text and the presented certificate as PEM.
    QVERIFY(m_prompts.details.contains(QString::fromLatin1(m_cert.certificate.toPem())));

    if (yes) {
        QVERIFY(outcome.ok);
        QCOMPARE(m_store->getCertificate(m_server.url()), m_cert.certificate);
        // Stored in certs.db too, found by the next run.
        CertsManager nextRun;
        // A second store on the same directory reads only what the first one wrote to disk.
        QCOMPARE(nextRun.start(), 0);
        QCOMPARE(nextRun.getCertificate(m_server.url()), m_cert.certificate);
    } else {
        // A refused certificate ends the handshake, so the server log holds no ping request at
        // all.
        QCOMPARE(outcome.error.type(), ApiError::Network);
        QCOMPARE(outcome.error.networkError(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(m_store->getCertificate(m_server.url()).isNull());
        QCOMPARE(m_server.requests("^/api2/ping/$").size(), 0);
    }
}

void CertificateTrustTest::storedEqualCertificateAsksNothing()
{
    // The stored certificate equals the one the server presents, so neither question may be asked.
    m_store->saveCertificate(m_server.url(), m_cert.certificate);
    for (int i = 0; i < 2; ++i) {
        ProbeRequest request(pingUrl(m_server), LumivarApiRequest::Get);
        QVERIFY(runRequest(&request).ok);
        // Dropping connections between the two requests forces a new handshake, so the second
        // request is checked against the store again instead of reusing a verified connection.
        LumivarApiClient::resetNetworkAccessManager();
    }
    QCOMPARE(m_prompts.trustAsked + m_prompts.changeAsked, 0);
}

void CertificateTrustTest::changedCertificate_data()
{
    // Rejected fails; once-only succeeds but keeps the old stored certificate; remembered succeeds
    // and replaces it.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("storedAfter"); // the presented one replaced the old
    // clang-format off
    QTest::newRow("rejected")   << int(UserPrompts::RejectChange)              << false << false;
    QTest::newRow("accepted")   << int(UserPrompts::AcceptChangeOnce)              << true  << false;
    QTest::newRow("remembered") << int(UserPrompts::AcceptChangeAndRemember) << true  << true;
    // clang-format on
}

void CertificateTrustTest::changedCertificate()
{
    QFETCH(int, answer);
    QFETCH(bool, ok);
    QFETCH(bool, storedAfter);
    // The store holds m_other while the server presents m_cert, which makes the change question
    // come up.
    m_store->saveCertificate(m_server.url(), m_other.certificate);
    m_prompts.changeAnswer = UserPrompts::CertificateChange(answer);

    ProbeRequest request(pingUrl(m_server), LumivarApiRequest::Get);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(m_prompts.trustAsked, 0);
    QCOMPARE(m_prompts.changeAsked, 1);
    QCOMPARE(m_prompts.changeUrl, pingUrl(m_server));
    // current is the certificate presented now, previous the stored one.
    QCOMPARE(m_prompts.current, m_cert.certificate);
    QCOMPARE(m_prompts.previous, m_other.certificate);
    QCOMPARE(outcome.ok, ok);
    // A refused change ends as a cancelled operation, unlike a refused unknown certificate, which
    // ends as a failed handshake.
    if (!ok) {
        QCOMPARE(outcome.error.type(), ApiError::Network);
        QCOMPARE(outcome.error.networkError(), QNetworkReply::OperationCanceledError);
    }
    QCOMPARE(m_store->getCertificate(m_server.url()),
             storedAfter ? m_cert.certificate : m_other.certificate);
}

void CertificateTrustTest::unshownNameMismatchStillFails()
{
    // The change dialog shows fingerprints, not that the name is wrong:
    // accepting it does not accept the mismatch.
    m_store->saveCertificate(m_misnamedServer.url(), m_other.certificate);
    // Even the strongest answer does not let the request through.
    m_prompts.changeAnswer = UserPrompts::AcceptChangeAndRemember;
    // QTest fails the test if an expected message is not printed, so both warnings are required.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not shown to the user still fail"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("TLS errors for .* were not accepted"));
    ProbeRequest request(pingUrl(m_misnamedServer), LumivarApiRequest::Get);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(m_prompts.changeAsked, 1);
    QCOMPARE(m_prompts.trustAsked, 0);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    QCOMPARE(outcome.error.networkError(), QNetworkReply::SslHandshakeFailedError);
    // The handshake still fails before any HTTP request reaches the server.
    QCOMPARE(m_misnamedServer.requests("^/api2/ping/$").size(), 0);
}

void CertificateTrustTest::acceptedErrorsAreRemembered()
{
    // Self-signed and misnamed, accepted once: later requests, in this run
    // and the next, ask nothing.
    m_prompts.trustAnswer = true;
    // Two handshakes with fresh connections; only the first asks.
    for (int i = 0; i < 2; ++i) {
        ProbeRequest request(pingUrl(m_misnamedServer), LumivarApiRequest::Get);
        QVERIFY(runRequest(&request).ok);
        LumivarApiClient::resetNetworkAccessManager();
    }
    QCOMPARE(m_prompts.trustAsked, 1);
    QVERIFY(m_prompts.details.contains(QSslError(QSslError::HostNameMismatch).errorString()));
    CertsManager nextRun;
    QCOMPARE(nextRun.start(), 0);
    // A trust object on a reloaded store, fed lists of errors directly to show what was kept on
    // disk.
    CertificateTrust nextTrust(&nextRun, &m_prompts);
    const QUrl url = pingUrl(m_misnamedServer);
    const QSslCertificate cert = m_misnamed.certificate;
    const QList<QSslError> seen = {QSslError(QSslError::SelfSignedCertificate, cert),
                                   QSslError(QSslError::HostNameMismatch, cert)};
    QCOMPARE(nextTrust.checkSslErrors(url, seen).action, SslVerdict::Ignore);
    // mid(1) leaves only the host name mismatch: a subset of the accepted kinds is ignored too.
    QCOMPARE(nextTrust.checkSslErrors(url, seen.mid(1)).action, SslVerdict::Ignore);

    // The same certificate, now also expired: asked once again, and the
    // answer covers the three kinds from then on.
    const QList<QSslError> expired = seen + QList{QSslError(QSslError::CertificateExpired, cert)};
    // The expired kind was never accepted, so checking says Ask; asking then answers Ignore and
    // adds the kind, so the next check ignores all three.
    QCOMPARE(m_trust->checkSslErrors(url, expired).action, SslVerdict::Ask);
    QCOMPARE(m_trust->askAboutSslErrors(url, expired, QSslCipher()).action, SslVerdict::Ignore);
    QCOMPARE(m_prompts.trustAsked, 2);
    QCOMPARE(m_trust->checkSslErrors(url, expired).action, SslVerdict::Ignore);

    // Another certificate for the same address: asked (the change dialog).
    const QList<QSslError> other
            = {QSslError(QSslError::SelfSignedCertificate, m_other.certificate)};
    // A different certificate for the same address goes to the change question; refusing it
    // cancels the request, and the trust question count stays at two.
    QCOMPARE(m_trust->checkSslErrors(url, other).action, SslVerdict::Ask);
    m_prompts.changeAnswer = UserPrompts::RejectChange;
    QCOMPARE(m_trust->askAboutSslErrors(url, other, QSslCipher()).action, SslVerdict::Cancel);
    QCOMPARE(m_prompts.changeAsked, 1);
}

void CertificateTrustTest::oneQuestionServesConcurrentRequests()
{
    m_prompts.trustAnswer = true;
    // The question stays open a while, long enough for the others to fail
    // their handshakes and wait.
    m_prompts.whileOpen = [] {
        // qWait runs events, so the other two requests can fail their handshakes and wait for this
        // one answer.
        QTest::qWait(400);
    };
    std::vector<std::unique_ptr<ProbeRequest>> requests;
    int succeeded = 0;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(
                std::make_unique<ProbeRequest>(pingUrl(m_server), LumivarApiRequest::Get));
        // Counts successes only; each request stays alive in the vector until the test returns.
        connect(requests.back().get(), &ProbeRequest::success, this, [&] { ++succeeded; });
        requests.back()->send();
    }
    // All three succeed on the single answer.
    QTRY_COMPARE_WITH_TIMEOUT(succeeded, 3, 15000);
    QCOMPARE(m_prompts.trustAsked, 1);
}

void CertificateTrustTest::requestDeletedWhileQuestionIsOpen()
{
    m_prompts.trustAnswer = true;
    // QPointer becomes null when the request is deleted, which lets the test see the deletion.
    QPointer<ProbeRequest> request = new ProbeRequest(pingUrl(m_server), LumivarApiRequest::Get);
    int outcomes = 0;
    connect(request, &ProbeRequest::success, this, [&] { ++outcomes; });
    connect(request, &LumivarApiRequest::failed, this, [&] { ++outcomes; });
    // Its owner goes away meanwhile, as a closed window's request does.
    m_prompts.whileOpen = [&request] {
        request->deleteLater();
        QTest::qWait(100);
    };
    request->send();
    // Waits until the question has been asked.
    QTRY_VERIFY_WITH_TIMEOUT(m_prompts.trustAsked == 1, 15000);
    QTRY_VERIFY(request.isNull());
    // Extra time to catch any late success or failure signal from the deleted request.
    QTest::qWait(300);
    QCOMPARE(outcomes, 0);
    // The answer still counts for the server.
    QCOMPARE(m_store->getCertificate(m_server.url()), m_cert.certificate);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(CertificateTrustTest)
#include "test_certificate_trust.moc"
