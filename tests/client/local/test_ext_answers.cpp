// What the extension pipe answers about libraries, without a pipe: the
// feature words of a row by server version, edition and owner; the state
// word; the worktree as the extension reads it; the time stamp of
// "list-repos"; and which library a local path falls in.
#include "ext-answers.h"
#include "server-repo-owners.h"

#include <QTest>

namespace {

const QString kRepoId = QStringLiteral("0b3c2a51-6f0e-4c57-9d6b-0a1e2f3a4b5c");

LocalRepo repoOn(const QString &version, bool pro)
{
    LocalRepo repo;
    repo.id = kRepoId;
    repo.name = QStringLiteral("Docs");
    repo.worktree = QStringLiteral("/home/ann/Docs");
    repo.autoSync = true;
    repo.account = Account(QUrl("https://files.example.org"), "ann@example.org", "token");
    repo.account.serverInfo.parseVersionString(version);
    repo.account.serverInfo.proEdition = pro;
    return repo;
}

LocalRepo repoAt(const QString &id, const QString &worktree)
{
    LocalRepo repo;
    repo.id = id;
    repo.worktree = worktree;
    return repo;
}

} // namespace

class ExtAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void featureWords_data();
    void featureWords();
    void stateWord_data();
    void stateWord();
    void rowFields();
    void aCutListIsLoggedOncePerChange();
    void timestamps_data();
    void timestamps();
    void pathMatching_data();
    void pathMatching();
};

void ExtAnswersTest::featureWords_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("pro");
    QTest::addColumn<QString>("listedOwner"); // empty: the server list lacks the library
    QTest::addColumn<QString>("expected"); // fields 5 to 7

    const QString ann = QStringLiteral("ann@example.org");
    // clang-format off
    QTest::newRow("pro 4.3.0")               << "4.3.0"  << true  << ""    << "file-lock-supported\tprivate-share-supported\tinternal-link-unsupported";
    QTest::newRow("pro 4.2.9")               << "4.2.9"  << true  << ""    << "file-lock-unsupported\tprivate-share-supported\tinternal-link-unsupported";
    QTest::newRow("pro 6.3.0")               << "6.3.0"  << true  << ann   << "file-lock-supported\tprivate-share-supported\tinternal-link-supported";
    QTest::newRow("pro 6.2.99")              << "6.2.99" << true  << ann   << "file-lock-supported\tprivate-share-supported\tinternal-link-unsupported";
    QTest::newRow("not pro, 6.3.0")          << "6.3.0"  << false << ann   << "file-lock-unsupported\tprivate-share-unsupported\tinternal-link-supported";
    QTest::newRow("not pro, 9.0.0")          << "9.0.0"  << false << ""    << "file-lock-unsupported\tprivate-share-unsupported\tinternal-link-supported";
    QTest::newRow("shared by another user")  << "7.0.0"  << true  << "bob" << "file-lock-supported\tprivate-share-unsupported\tinternal-link-supported";
    QTest::newRow("no server information")   << "0.0.0"  << false << ""    << "file-lock-unsupported\tprivate-share-unsupported\tinternal-link-unsupported";
    // clang-format on
}

// Versions compare as one number; file locks and private shares need the
// professional edition, internal links only the version.
void ExtAnswersTest::featureWords()
{
    QFETCH(QString, version);
    QFETCH(bool, pro);
    QFETCH(QString, listedOwner);
    QFETCH(QString, expected);

    ServerRepoOwners owners;
    std::vector<ServerRepo> listed(2);
    listed[0].id = QStringLiteral("another");
    listed[0].owner = QStringLiteral("ann@example.org");
    if (!listedOwner.isEmpty()) {
        listed[1].id = kRepoId;
        listed[1].owner = listedOwner;
    }
    owners.replace(listed);

    const QString withLinks = extListReposRows({repoOn(version, pro)}, true, owners);
    QCOMPARE(withLinks.section(QLatin1Char('\t'), 4), expected);
    // Without a version word the row ends after the sixth field.
    const QString without = extListReposRows({repoOn(version, pro)}, false, owners);
    QCOMPARE(without.section(QLatin1Char('\t'), 4), expected.section(QLatin1Char('\t'), 0, 1));
}

void ExtAnswersTest::stateWord_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("word");

    QTest::newRow("paused beats error") << false << int(LocalRepo::SyncStateError) << "paused";
    QTest::newRow("paused while syncing") << false << int(LocalRepo::SyncStateSyncing) << "paused";
    QTest::newRow("syncing") << true << int(LocalRepo::SyncStateSyncing) << "syncing";
    QTest::newRow("error") << true << int(LocalRepo::SyncStateError) << "error";
    QTest::newRow("done") << true << int(LocalRepo::SyncStateDone) << "normal";
    QTest::newRow("waiting") << true << int(LocalRepo::SyncStateWaiting) << "normal";
    QTest::newRow("unknown") << true << int(LocalRepo::SyncStateUnknown) << "normal";
}

void ExtAnswersTest::stateWord()
{
    QFETCH(bool, autoSync);
    QFETCH(int, state);
    QFETCH(QString, word);

    LocalRepo repo = repoOn("7.0.0", true);
    repo.autoSync = autoSync;
    repo.syncState = LocalRepo::SyncState(state);
    QCOMPARE(extListReposRows({repo}, false, ServerRepoOwners()).section(QLatin1Char('\t'), 3, 3),
             word);
}

// Rows in list order joined by "\n"; the worktree with '/' and without its
// trailing separator; a TAB or line break inside a field would shift the
// row's fields on the extension's side, so it becomes a blank.
void ExtAnswersTest::rowFields()
{
    LocalRepo windows = repoOn("7.0.0", true);
    windows.worktree = QStringLiteral("C:\\Users\\ann\\Docs\\");
    LocalRepo odd = repoOn("7.0.0", true);
    odd.id = QStringLiteral("second");
    odd.name = QStringLiteral("two\tlines\nname");
    odd.worktree = QStringLiteral("/home/ann/odd/");

    const QStringList rows
            = extListReposRows({windows, odd}, false, ServerRepoOwners()).split(QLatin1Char('\n'));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].split(QLatin1Char('\t')),
             QStringList({kRepoId, "Docs", "C:/Users/ann/Docs", "normal", "file-lock-supported",
                          "private-share-supported"}));
    QCOMPARE(rows[1].split(QLatin1Char('\t')).mid(0, 3),
             QStringList({"second", "two lines name", "/home/ann/odd"}));
    QCOMPARE(extListReposRows({}, true, ServerRepoOwners()), QString());
}

namespace {

QStringList g_cutWarnings;

void recordCutWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("library list is cut")))
        g_cutWarnings << message;
}

// `count` libraries whose rows take about 8 KB each: 3000 of them do not
// fit in one reply.
std::vector<LocalRepo> manyRepos(int count)
{
    std::vector<LocalRepo> repos;
    for (int i = 0; i < count; ++i) {
        LocalRepo repo = repoOn("7.0.0", true);
        repo.id = QStringLiteral("repo-%1").arg(i);
        repo.name = QString(8000, QLatin1Char('n'));
        repos.push_back(repo);
    }
    return repos;
}

} // namespace

// A list too long for one reply keeps the rows that fit; the extension asks
// for it every few seconds, so the cut is logged when it is new, not at each
// question.
void ExtAnswersTest::aCutListIsLoggedOncePerChange()
{
    g_cutWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordCutWarnings);
    const std::vector<LocalRepo> repos = manyRepos(3000);
    const std::vector<LocalRepo> more = manyRepos(3001);
    const qsizetype rows = extListReposRows(repos, false, ServerRepoOwners()).count('\n') + 1;
    extListReposRows(repos, false, ServerRepoOwners());
    extListReposRows(repos, false, ServerRepoOwners());
    const qsizetype sameRepeated = g_cutWarnings.size();
    // Another list cut: logged again; a list that fits, then the first one
    // cut again: logged again too.
    extListReposRows(more, false, ServerRepoOwners());
    extListReposRows(manyRepos(3), false, ServerRepoOwners());
    extListReposRows(repos, false, ServerRepoOwners());
    qInstallMessageHandler(previous);

    QVERIFY2(rows < 3000, "the test's list must not fit in one reply");
    QCOMPARE(sameRepeated, 1);
    QCOMPARE(g_cutWarnings.size(), 3);
    QVERIFY(g_cutWarnings[1].contains(QStringLiteral(" of 3001 ")));
}

void ExtAnswersTest::timestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");

    QTest::newRow("zero") << "0" << true << quint64(0);
    QTest::newRow("milliseconds") << "1767225600000" << true << quint64(1767225600000ull);
    QTest::newRow("largest") << "18446744073709551615" << true << quint64(18446744073709551615ull);
    QTest::newRow("overflow") << "18446744073709551616" << false << quint64(0);
    QTest::newRow("word") << "abc" << false << quint64(0);
    QTest::newRow("empty") << "" << false << quint64(0);
    QTest::newRow("sign") << "-1" << false << quint64(0);
    QTest::newRow("plus") << "+1" << false << quint64(0);
    QTest::newRow("blank") << " 1" << false << quint64(0);
    QTest::newRow("hex") << "0x10" << false << quint64(0);
}

void ExtAnswersTest::timestamps()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint64, value);

    quint64 parsed = 7;
    QCOMPARE(parseExtTimestamp(text, &parsed), ok);
    QCOMPARE(parsed, ok ? value : quint64(7));
}

void ExtAnswersTest::pathMatching_data()
{
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("repo"); // empty: none
    QTest::addColumn<QString>("inRepo");

    // clang-format off
    QTest::newRow("file in the folder")       << "/home/ann/Docs/a.txt"      << "docs"   << "/a.txt";
    QTest::newRow("deeper, trailing slash")   << "/home/ann/Docs/x/y/"       << "docs"   << "/x/y";
    QTest::newRow("backslashes")              << "\\home\\ann\\Docs\\b.txt"  << "docs"   << "/b.txt";
    QTest::newRow("the folder itself")        << "/home/ann/Docs"            << ""       << "";
    QTest::newRow("the folder with slash")    << "/home/ann/Docs/"           << ""       << "";
    QTest::newRow("other letter case")        << "/home/ann/docs/a.txt"      << ""       << "";
    QTest::newRow("longer folder name")       << "/home/ann/Docs2/a.txt"     << ""       << "";
    QTest::newRow("nested: first listed")     << "/home/ann/Docs/inner/c.txt" << "docs"  << "/inner/c.txt";
    QTest::newRow("outside")                  << "/tmp/a.txt"                << ""       << "";
    QTest::newRow("dots inside the library")  << "/home/ann/Docs/x/./../b.txt" << "docs" << "/b.txt";
    QTest::newRow("doubled separators")       << "/home/ann/Docs//x//b.txt"  << "docs"   << "/x/b.txt";
    QTest::newRow("'..' out of the library")  << "/home/ann/Docs/../x"       << ""       << "";
    QTest::newRow("'..' into another library") << "/home/ann/Docs/inner/../../Docs/a.txt" << "" << "";
    QTest::newRow("'..' from outside, in")    << "/tmp/../home/ann/Docs/a.txt" << ""     << "";
    QTest::newRow("'..' with backslashes")    << "\\home\\ann\\Docs\\..\\x" << "" << "";
    // clang-format on
}

// The library listed first wins when worktrees nest; the library's own
// folder and names that differ in letter case match nothing; a library
// whose folder is empty holds nothing; a ".." that leaves the library the
// path starts in matches nothing, wherever it ends.
void ExtAnswersTest::pathMatching()
{
    QFETCH(QString, localPath);
    QFETCH(QString, repo);
    QFETCH(QString, inRepo);

    const std::vector<LocalRepo> repos{repoAt("nowhere", ""), repoAt("docs", "/home/ann/Docs/"),
                                       repoAt("inner", "/home/ann/Docs/inner")};
    QString found = QStringLiteral("untouched");
    const LocalRepo *match = findRepoOfExtPath(repos, localPath, &found);
    QCOMPARE(match ? match->id : QString(), repo);
    QCOMPARE(found, repo.isEmpty() ? QStringLiteral("untouched") : inRepo);
}

QTEST_GUILESS_MAIN(ExtAnswersTest)
#include "test_ext_answers.moc"
