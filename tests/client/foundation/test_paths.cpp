// Path helpers: joining, splitting and expanding paths.
#include "paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class PathsTest : public QObject
{
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void parentAndBaseName_data();
    void parentAndBaseName();
    void makesFolders();
    void invalidChars_data();
    void invalidChars();
    void expandsVars_data();
    void expandsVars();
    void expandsUser_data();
    void expandsUser();
    void configDir();
    void chopsTrailingNul();
};

void PathsTest::join_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("joined");
    // pathJoin always puts one slash at the seam, so an empty base gives "/a".
    QTest::newRow("empty base") << QStringList{"", "a"} << "/a";
    QTest::newRow("empty component") << QStringList{"a", ""} << "a/";
    QTest::newRow("no slash at seam") << QStringList{"a", "b"} << "a/b";
    QTest::newRow("slash on base") << QStringList{"a/", "b"} << "a/b";
    QTest::newRow("slash on component") << QStringList{"a", "/b"} << "a/b";
    QTest::newRow("slashes on both") << QStringList{"a/", "/b"} << "a/b";
    // One trailing slash is taken off the base and one leading slash off the component, and then
    // "/" is inserted: "a" + "/" + "/b" gives "a//b".
    QTest::newRow("only one dropped") << QStringList{"a/", "//b"} << "a//b";
    // Only forward slashes are trimmed, so the backslash stays and a slash follows it.
    QTest::newRow("backslash is no separator") << QStringList{"a\\", "b"} << "a\\/b";
    QTest::newRow("three parts") << QStringList{"x", "a", "b"} << "x/a/b";
    QTest::newRow("four parts") << QStringList{"x", "a", "b", "c"} << "x/a/b/c";
    // Each seam is trimmed the same way, while the first part's leading slash and the last part's
    // trailing slash are kept.
    QTest::newRow("four parts, slashes") << QStringList{"/x/", "/a/", "b/", "/c"} << "/x/a/b/c";
}

void PathsTest::join()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, joined);
    if (parts.size() == 2)
        QCOMPARE(pathJoin(parts[0], parts[1]), joined);
    else if (parts.size() == 3)
        QCOMPARE(pathJoin3(parts[0], parts[1], parts[2]), joined);
    else
        QCOMPARE(pathJoin4(parts[0], parts[1], parts[2], parts[3]), joined);
}

void PathsTest::parentAndBaseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("baseName");
    // clang-format off
    QTest::newRow("empty")                    << ""          << ""     << "";
    QTest::newRow("root")                     << "/"         << "/"    << "/";
    // A one-character path is its own parent and its own base name.
    QTest::newRow("one character")            << "a"         << "a"    << "a";
    // A name with no separator has an empty parent.
    QTest::newRow("name")                     << "ab"        << ""     << "ab";
    QTest::newRow("top level")                << "/ab"       << "/"    << "ab";
    QTest::newRow("nested")                   << "a/b/c"     << "a/b"  << "c";
    // Trailing slashes are removed before the path is split.
    QTest::newRow("trailing slash")           << "a/b/"      << "a"    << "b";
    QTest::newRow("doubled trailing slashes") << "a/b//"     << "a"    << "b";
    // After trailing slashes are stripped, "a" is left, which follows the one-character rule.
    QTest::newRow("down to one character")    << "a//"       << "a"    << "a";
    // Backslashes become forward slashes, including in the parent that is returned.
    QTest::newRow("backslashes")              << "a\\b\\c"   << "a/b"  << "c";
    QTest::newRow("mixed separators")         << "/x\\y/z\\" << "/x/y" << "z";
    // Only the single slash in front of the name is removed, so the parent keeps the other one.
    QTest::newRow("doubled inside")           << "a//b"      << "a/"   << "b";
    // clang-format on
}

void PathsTest::parentAndBaseName()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(QString, baseName);
    QCOMPARE(getParentPath(path), parent);
    QCOMPARE(getBaseName(path), baseName);
}

void PathsTest::makesFolders()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The relative paths below are created inside tmp because it becomes the current directory.
    QVERIFY(QDir::setCurrent(tmp.path()));

    QVERIFY(mkpath(tmp.filePath("x/y/z")));
    QVERIFY(QFileInfo(tmp.filePath("x/y/z")).isDir());
    QVERIFY(mkpath(tmp.filePath("x/y/z/"))); // already there
    QVERIFY(mkpath(QStringLiteral("rel/sub")));
    QVERIFY(QFileInfo(tmp.filePath("rel/sub")).isDir());
    // A one-character name is made where it was asked for, not below itself.
    QVERIFY(mkpath(QStringLiteral("q")));
    QVERIFY(QFileInfo(tmp.filePath("q")).isDir());
    QVERIFY(!QFileInfo::exists(tmp.filePath("q/q")));
    // An empty path makes no folder and fails.
    QVERIFY(!mkpath(QString()));

    QFile file(tmp.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder cannot be made below a regular file, so the call fails.
    QVERIFY(!mkpath(tmp.filePath("file/sub")));
}

void PathsTest::invalidChars_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("colon") << "a:b" << true;
    QTest::newRow("question mark") << "a?b" << true;
    // Control characters below U+0020, including NUL, are invalid.
    QTest::newRow("tab") << "a\tb" << true;
    QTest::newRow("U+001F") << QStringLiteral("a\x1f") << true;
    QTest::newRow("NUL") << QString(QChar(u'\0')) << true;
    QTest::newRow("slash") << "a/b" << true;
    QTest::newRow("backslash") << "a\\b" << true;
    QTest::newRow("space and dot") << "a b.txt" << false;
    // U+007F and all non-ASCII characters are allowed.
    QTest::newRow("U+007F and above") << QStringLiteral("\u007f\u00e9\u4e2d") << false;
}

void PathsTest::invalidChars()
{
    QFETCH(QString, name);
    QFETCH(bool, invalid);
    QCOMPARE(hasInvalidPathChars(name), invalid);
}

void PathsTest::expandsVars_data()
{
    // The variables are set in the data function, which runs before any row.
    qputenv("TV_TEST_SET", "value");
    qputenv("TV_TEST_LONG", QByteArray(300, 'x'));
    qunsetenv("TV_TEST_UNSET");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");
    // clang-format off
    QTest::newRow("no reference")      << "plain"                       << "plain";
    QTest::newRow("set")               << "a%TV_TEST_SET%b"             << "avalueb";
    QTest::newRow("not set stays")     << "%TV_TEST_UNSET%"             << "%TV_TEST_UNSET%";
    // An unset name keeps its opening %, and its closing % opens the next reference:
    // "%TV_TEST_UNSET" stays, then "%TV_TEST_SET%" becomes "value".
    QTest::newRow("not set, then set") << "%TV_TEST_UNSET%TV_TEST_SET%" << "%TV_TEST_UNSETvalue";
    // " of " between the two % signs names an unset variable and stays as it is; "%TV_TEST_SET"
    // has no closing % and stays as well.
    QTest::newRow("unclosed")          << "50% of %TV_TEST_SET"         << "50% of %TV_TEST_SET";
    // An empty name between two % signs is left as it is.
    QTest::newRow("empty name")        << "%%"                          << "%%";
    // A 300-character value is copied in whole.
    QTest::newRow("longer than 259")   << "%TV_TEST_LONG%/"             << QString(300, 'x') + "/";
    // clang-format on
}

void PathsTest::expandsVars()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);
    QCOMPARE(expandVars(text), expanded);
}

void PathsTest::expandsUser_data()
{
    const QString home = QDir::homePath();
    const QString beside = getParentPath(home);
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");
    // clang-format off
    QTest::newRow("tilde alone")      << "~"           << home + "/";
    QTest::newRow("tilde and folder") << "~/Documents" << home + "/Documents";
    // ~name is taken as a folder beside the home folder, built from the home folder's parent.
    QTest::newRow("other user")       << "~bob/x"      << pathJoin(beside, "bob") + "/x";
    QTest::newRow("other user alone") << "~bob"        << pathJoin(beside, "bob") + "/";
    // Only a leading tilde is expanded.
    QTest::newRow("tilde inside")     << "a/~/b"       << "a/~/b";
    QTest::newRow("no tilde")         << "/abs"        << "/abs";
    // clang-format on
}

void PathsTest::expandsUser()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);
    QCOMPARE(expandUser(text), expanded);
}

void PathsTest::configDir()
{
    qunsetenv("TOVIK_CONF_DIR");
    // With the variable unset, the folder is "tovik" under the home folder.
    QCOMPARE(defaultConfigDir(), QDir::homePath() + "/tovik");
    qputenv("TOVIK_CONF_DIR", "");
    // A variable that is set but empty is used as given, giving an empty path instead of the
    // default.
    QCOMPARE(defaultConfigDir(), QString(""));
    qputenv("TOVIK_CONF_DIR", "/some/where");
    QCOMPARE(defaultConfigDir(), QString("/some/where"));
    // The variable is removed again so that later tests see the default.
    qunsetenv("TOVIK_CONF_DIR");
}

void PathsTest::chopsTrailingNul()
{
    const QString nul(QChar(u'\0'));
    QCOMPARE(chopTrailingNul("abc" + nul), QString("abc"));
    // Only one trailing NUL is removed.
    QCOMPARE(chopTrailingNul("abc" + nul + nul), "abc" + nul);
    QCOMPARE(chopTrailingNul("abc"), QString("abc"));
    // A null string stays null.
    QCOMPARE(chopTrailingNul(QString()), QString());
}

QTEST_GUILESS_MAIN(PathsTest)
#include "test_paths.moc"
