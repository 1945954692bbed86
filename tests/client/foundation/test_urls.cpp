// URL helpers: joining under a server path, queries and form bodies, path
// segments and the client's own file links.
#include "urls.h"

#include <QTest>
#include <QUrlQuery>

using Params = QHash<QString, QString>;

class UrlsTest : public QObject
{
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void formData_data();
    void formData();
    void queryParams_data();
    void queryParams();
    void manyPairsKeepEveryPair();
    void pathSegment_data();
    void pathSegment();
    void openLocalFileUrl_data();
    void openLocalFileUrl();
};

void UrlsTest::join_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("joined");
    // clang-format off
    QTest::newRow("server path")        << "https://h/vornix"       << "/api2/ping/" << "https://h/vornix/api2/ping/";
    // A missing leading slash on the relative part gives the same result as a present one.
    QTest::newRow("no leading slash")   << "https://h/vornix"       << "api2/ping/"  << "https://h/vornix/api2/ping/";
    // Leading slashes on the relative part collapse against the base's trailing slash: "/sub/"
    // plus "///a" gives "/sub/a".
    QTest::newRow("base ends in slash") << "https://h/sub/"         << "///a"        << "https://h/sub/a";
    QTest::newRow("bare host")          << "https://h"              << "api2/"       << "https://h/api2/";
    QTest::newRow("port kept")          << "http://127.0.0.1:8080/" << "/x"          << "http://127.0.0.1:8080/x";
    QTest::newRow("empty relative")     << "https://h/a"            << ""            << "https://h/a/";
    // In FullyEncoded form, the space comes out as %20.
    QTest::newRow("space in relative")  << "https://h"              << "a b"         << "https://h/a%20b";
    // clang-format on
}

void UrlsTest::join()
{
    QFETCH(QString, base);
    QFETCH(QString, relative);
    QFETCH(QString, joined);
    const QUrl url = urlJoin(QUrl(base), relative);
    // Validity is checked first, so an unparsable join fails here rather than in a string
    // comparison.
    QVERIFY(url.isValid());
    QCOMPARE(url.toString(QUrl::FullyEncoded), joined);
}

void UrlsTest::formData_data()
{
    QTest::addColumn<Params>("params");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << Params{} << QByteArray();
    // A space becomes %20, not "+". "&" is escaped as %26 so that a value cannot split into a
    // second pair.
    QTest::newRow("space and ampersand") << Params{{"a b", "x&y"}} << QByteArray("a%20b=x%26y");
    QTest::newRow("reserved characters")
            << Params{{"k", "=+/%?#"}} << QByteArray("k=%3D%2B%2F%25%3F%23");
    // Only letters, digits and "-._~" stay literal.
    QTest::newRow("unreserved stay") << Params{{"k", "aZ0-._~"}} << QByteArray("k=aZ0-._~");
    // Non-ASCII characters are encoded as their UTF-8 bytes: é is C3 A9 and 中 is E4 B8 AD.
    QTest::newRow("UTF-8") << Params{{"n", QStringLiteral("\u00e9\u4e2d")}}
                           << QByteArray("n=%C3%A9%E4%B8%AD");
    // An empty value still writes "=" after the key.
    QTest::newRow("empty value") << Params{{"k", ""}} << QByteArray("k=");
}

void UrlsTest::formData()
{
    QFETCH(Params, params);
    QFETCH(QByteArray, body);
    QCOMPARE(buildFormData(params), body);
}

void UrlsTest::queryParams_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Params>("params");
    QTest::addColumn<QString>("result");
    QTest::newRow("old query dropped, empty table")
            << "https://h/api2/repos/?type=mine" << Params{} << "https://h/api2/repos/";
    QTest::newRow("old query replaced") << "https://h/api2/repos/?type=mine" << Params{{"p", "1"}}
                                        << "https://h/api2/repos/?p=1";
    QTest::newRow("values encoded")
            << "https://h/x" << Params{{"path", "/a b/c&d"}} << "https://h/x?path=%2Fa%20b%2Fc%26d";
    // The fragment survives and comes after the new query.
    QTest::newRow("fragment kept")
            << "https://h/x#top" << Params{{"a", "1"}} << "https://h/x?a=1#top";
}

void UrlsTest::queryParams()
{
    QFETCH(QString, url);
    QFETCH(Params, params);
    QFETCH(QString, result);
    const QUrl out = includeQueryParams(QUrl(url), params);
    QCOMPARE(out.toString(QUrl::FullyEncoded), result);
    // The URL has a query exactly when the table has pairs.
    QCOMPARE(out.hasQuery(), !params.isEmpty());
}

// The pairs come in the table's own order; every pair is there once, whole.
void UrlsTest::manyPairsKeepEveryPair()
{
    const Params params{{"a", "1"}, {"b", "2 2"}, {"c&", "="}};
    // QHash order is unspecified, so the pairs are sorted before comparing. Splitting on "&" only
    // works because an "&" inside a key is sent as %26.
    QStringList pairs = QString::fromUtf8(buildFormData(params)).split('&');
    pairs.sort();
    QCOMPARE(pairs, QStringList({"a=1", "b=2%202", "c%26=%3D"}));
}

void UrlsTest::pathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("url");
    // clang-format off
    QTest::newRow("plain id")     << "0f1e-AZ_~.x" << "https://h/api2/repos/0f1e-AZ_~.x/dir/";
    // A "/" inside the id is encoded as %2F, so the id cannot add path levels.
    QTest::newRow("slash")        << "a/../b"      << "https://h/api2/repos/a%2F..%2Fb/dir/";
    QTest::newRow("query")        << "x?p=/etc"    << "https://h/api2/repos/x%3Fp%3D%2Fetc/dir/";
    QTest::newRow("fragment")     << "x#y"         << "https://h/api2/repos/x%23y/dir/";
    // Dot segments end up as %252E in the final URL, so they can never be resolved as a parent or
    // current directory.
    QTest::newRow("dot dot")      << ".."          << "https://h/api2/repos/%252E%252E/dir/";
    QTest::newRow("one dot")      << "."           << "https://h/api2/repos/%252E/dir/";
    // A literal "%2F" id is escaped again to %252F, so it is never decoded into a slash.
    QTest::newRow("percent")      << "%2F"         << "https://h/api2/repos/%252F/dir/";
    QTest::newRow("UTF-8")        << QStringLiteral("\u00e9") << "https://h/api2/repos/%C3%A9/dir/";
    // clang-format on
}

// Whatever the id holds, the URL keeps naming api2/repos/<one segment>/dir/.
void UrlsTest::pathSegment()
{
    QFETCH(QString, id);
    QFETCH(QString, url);
    const QUrl joined = urlJoin(QUrl("https://h"), "api2/repos/" + urlPathSegment(id) + "/dir/");
    QCOMPARE(joined.toString(QUrl::FullyEncoded), url);
    // A "?" or "#" inside the id must not start a query or fragment.
    QVERIFY(!joined.hasQuery());
    QVERIFY(!joined.hasFragment());
}

void UrlsTest::openLocalFileUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    // clang-format off
    QTest::newRow("plain")          << "/a/b.txt"  << "repo_id=r-1&path=%2Fa%2Fb.txt";
    QTest::newRow("delimiters")     << "/x&y=#z"   << "repo_id=r-1&path=%2Fx%26y%3D%23z";
    // "%" becomes %25, so "%41" round-trips as three characters rather than decoding to "A".
    QTest::newRow("percent kept")   << "/100%41"   << "repo_id=r-1&path=%2F100%2541";
    // "+" is sent as %2B, so a decoder that reads "+" as a space still gets the plus back.
    QTest::newRow("space and plus") << "/a b+c"    << "repo_id=r-1&path=%2Fa%20b%2Bc";
    // clang-format on
}

void UrlsTest::openLocalFileUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    const QUrl url = makeOpenLocalFileUrl("r-1", path);
    QCOMPARE(url.toString(QUrl::FullyEncoded), "tindervale://openfile?" + query);
    // The handler reads back exactly what went in.
    const QUrlQuery items(url);
    // repo_id has to be the first query item, with path after it.
    QCOMPARE(items.queryItems(QUrl::FullyDecoded).first().first, QString("repo_id"));
    QCOMPARE(items.queryItemValue("path", QUrl::FullyDecoded), path);
}

QTEST_GUILESS_MAIN(UrlsTest)
#include "test_urls.moc"
