// ApiError: the kinds and the user's texts.
#include "api-error.h"

#include <QTest>

// The rows pair each way of making an ApiError with the exact text toString() must give; texts()
// runs once per row, and factoriesFillTheirKind checks the fields each factory sets.
class ApiErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void factoriesFillTheirKind();
};

void ApiErrorTest::texts_data()
{
    QTest::addColumn<ApiError>("error");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("not set")     << ApiError() << QString();
    // For a network error the text is "Network Error: " followed by the string passed to the
    // factory.
    QTest::newRow("network")     << ApiError::fromNetworkError(QNetworkReply::ConnectionRefusedError, "Connection refused")
                                 << "Network Error: Connection refused";
    // A null reply and an empty error list still give the fixed "SSL Error" text.
    QTest::newRow("tls")         << ApiError::fromSslErrors(nullptr, {}) << "SSL Error";
    QTest::newRow("http 403")    << ApiError::fromHttpError(403) << "Permission denied";
    QTest::newRow("http 443")    << ApiError::fromHttpError(443) << "The storage quota has been used up";
    // 403 and 443 have texts of their own; 404 is a code without one and falls back to "Server
    // Error".
    QTest::newRow("http 404")    << ApiError::fromHttpError(404) << "Server Error";
    QTest::newRow("unreadable")  << ApiError::fromJsonError() << "Server Error";
    // clang-format on
}

void ApiErrorTest::texts()
{
    QFETCH(ApiError, error);
    QFETCH(QString, text);
    QCOMPARE(error.toString(), text);
}

// Each factory fills only the fields of its own kind; the other fields keep their defaults of 0,
// NoError, nullptr and an empty list.
void ApiErrorTest::factoriesFillTheirKind()
{
    const ApiError network
            = ApiError::fromNetworkError(QNetworkReply::HostNotFoundError, "Host not found");
    QCOMPARE(network.type(), ApiError::Network);
    QCOMPARE(network.networkError(), QNetworkReply::HostNotFoundError);
    QCOMPARE(network.networkErrorString(), QString("Host not found"));
    QCOMPARE(network.httpErrorCode(), 0);

    const ApiError unreadable = ApiError::fromJsonError();
    QCOMPARE(unreadable.type(), ApiError::Http);
    QCOMPARE(unreadable.httpErrorCode(), 500);
    QCOMPARE(unreadable.networkError(), QNetworkReply::NoError);

    const ApiError unset;
    QCOMPARE(unset.type(), ApiError::NotSet);
    QCOMPARE(unset.httpErrorCode(), 0);
    QVERIFY(unset.sslReply() == nullptr);
    QVERIFY(unset.sslErrors().isEmpty());
}

QTEST_GUILESS_MAIN(ApiErrorTest)
#include "test_api_error.moc"
