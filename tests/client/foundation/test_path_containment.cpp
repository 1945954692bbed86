// Outside paths joined below a folder: ".." and links leading out are
// refused, everything that stays inside is joined as pathJoin joins.
#include "path-containment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class PathContainmentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void join_data();
    void join();
    void missingFolderIsJoinedByText();

private:
    // The folder and everything in it are removed together with the test object.
    QTemporaryDir m_dir;
    QString m_lib;
};

void PathContainmentTest::initTestCase()
{
    // lib/ with docs/a.txt, a link out of it, a link inside it and a
    // dangling link; outside/ beside it.
    QVERIFY(m_dir.isValid());
    // Every expected result in join_data is relative to this "lib" folder.
    m_lib = m_dir.filePath("lib");
    QVERIFY(QDir().mkpath(m_lib + "/docs"));
    QVERIFY(QDir().mkpath(m_dir.filePath("outside")));
    // Opening for writing creates the empty file docs/a.txt.
    QFile file(m_lib + "/docs/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "out" leads outside lib, "in" leads to lib/docs, and "dangling" points at "gone", which is
    // never created.
    QVERIFY(QFile::link(m_dir.filePath("outside"), m_lib + "/out"));
    QVERIFY(QFile::link(m_lib + "/docs", m_lib + "/in"));
    QVERIFY(QFile::link(m_dir.filePath("gone"), m_lib + "/dangling"));
}

void PathContainmentTest::join_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // relative to lib; "-" for refused

    // clang-format off
    QTest::newRow("file")                << "docs/a.txt"        << "docs/a.txt";
    // A leading slash is stripped, not taken as an absolute path.
    QTest::newRow("leading slash")       << "/docs/a.txt"       << "docs/a.txt";
    // The target does not have to exist.
    QTest::newRow("missing file")        << "docs/new.txt"      << "docs/new.txt";
    QTest::newRow("dot")                 << "."                 << ".";
    // An empty relative path joins to lib followed by "/".
    QTest::newRow("root")                << ""                  << "";
    QTest::newRow("dotted names")        << "docs/..a/b..."     << "docs/..a/b...";
    QTest::newRow("parent")              << "../outside"        << "-";
    // Any ".." is refused, even when the result would stay inside lib.
    QTest::newRow("parent inside")       << "docs/../docs/a.txt" << "-";
    // Backslashes are read as separators, so this ".." is caught as well.
    QTest::newRow("parent, backslash")   << "docs\\..\\..\\x"   << "-";
    QTest::newRow("parent at the end")   << "docs/.."           << "-";
    // An embedded NUL character is refused.
    QTest::newRow("nul")                 << QString("a") + QChar(0) + "b" << "-";
    QTest::newRow("link out")            << "out/secret"        << "-";
    QTest::newRow("link out itself")     << "out"               << "-";
    // A link that stays inside lib is accepted, and the joined path keeps the link's name rather
    // than its target.
    QTest::newRow("link inside")         << "in/a.txt"          << "in/a.txt";
    // A link whose target is missing cannot be shown to stay inside, so it is refused.
    QTest::newRow("dangling link")       << "dangling/x"        << "-";
    // clang-format on
}

void PathContainmentTest::join()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    const QString joined = joinInsideFolder(m_lib, relative);
    // "-" marks refusal, which returns a null QString.
    if (expected == "-")
        QCOMPARE(joined, QString());
    else
        QCOMPARE(joined, m_lib + "/" + expected);
}

void PathContainmentTest::missingFolderIsJoinedByText()
{
    // When the base folder does not exist, paths are joined by text alone, but ".." is still
    // refused.
    QCOMPARE(joinInsideFolder(m_dir.filePath("none"), "a/b"), m_dir.filePath("none/a/b"));
    QCOMPARE(joinInsideFolder(m_dir.filePath("none"), "a/../../b"), QString());
    // An empty base folder refuses every path.
    QCOMPARE(joinInsideFolder(QString(), "a"), QString());
}

QTEST_GUILESS_MAIN(PathContainmentTest)
#include "test_path_containment.moc"
