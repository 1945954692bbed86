// Links of the URL scheme: the checks (scheme, host, a UUID library id, a
// path without ".."), the normalised path reaching the repository service
// and, through it, the library's folder; a held-back link opened once;
// links opened inside the client going to the helper; the link the client
// makes for a file.
#include "account-fakes.h"
#include "open-local-helper.h"
#include "repo-service.h"

#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Library id given to the fake daemon in initTestCase and used in every link; the "short id" row
// keeps only its first 35 characters to get an id the helper refuses.
const QString kRepo = QStringLiteral("0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11");

} // namespace

class OpenLocalHelperTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void links_data();
    void links();
    void pendingLinkOpensOnce();
    void desktopServicesHandOverLinks();
    void makesLinks();

private:
    QTemporaryDir m_dir;
    QString m_worktree;
    // Shared log: the fake daemon is given a pointer to it, and the connection made in
    // initTestCase appends "open local PATH" to it; tests compare the whole list, so anything
    // extra also fails.
    QStringList m_events;
    // Members are built in declaration order, and each of these three takes a pointer to the one
    // above it, so m_events, m_daemon, m_repos and m_helper must keep this order.
    FakeDaemonLibraries m_daemon{&m_events};
    RepoService m_repos{nullptr, &m_daemon};
    OpenLocalHelper m_helper{&m_repos};
};

void OpenLocalHelperTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Built from the canonical path of the temporary folder, so every expected "open local" text
    // starts with this one spelling of the folder.
    m_worktree = QDir(m_dir.path()).canonicalPath() + "/Photos";
    QVERIFY(QDir().mkpath(m_worktree + "/docs"));
    // The one library the daemon knows: kRepo, named Photos, whose folder is m_worktree; it stays
    // registered for every test.
    m_daemon.repos.push_back({kRepo, QStringLiteral("Photos"), m_worktree});
    connect(&m_repos, &RepoService::openLocalPathRequested, this,
            [this](const QString &path) { m_events.append("open local " + path); });
}

void OpenLocalHelperTest::init()
{
    // Only the log is reset between rows and tests; the library and the signal connection from
    // initTestCase stay.
    m_events.clear();
}

void OpenLocalHelperTest::links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened"); // "-": nothing; WT: the library's folder
    QTest::addColumn<QString>("warning"); // empty: none

    const QString open = "tindervale://openfile?repo_id=" + kRepo + "&path=";
    // clang-format off
    QTest::newRow("file")               << open + "docs/a.txt" << "WT/docs/a.txt" << "";
    // An extra query item is ignored, and repo_id and path are read whatever their order.
    QTest::newRow("email plays no part") << "tindervale://openfile?email=a%40b.c&repo_id=" + kRepo + "&path=a.txt"
                                        << "WT/a.txt" << "";
    QTest::newRow("normalised")         << open + "/./docs//a.txt" << "WT/docs/a.txt" << "";
    QTest::newRow("folder")             << open + "docs/" << "WT/docs" << "";
    // Both "/" and a link with no path reach the service as the library folder followed by "/.".
    QTest::newRow("library folder")     << open + "/" << "WT/." << "";
    QTest::newRow("no path")            << "tindervale://openfile?repo_id=" + kRepo << "WT/." << "";
    QTest::newRow("encoded characters") << open + "Gr%C3%BC%C3%9Fe%20%26%20mehr.txt"
                                        << QString::fromUtf8("WT/Grüße & mehr.txt") << "";
    // Noncharacters (U+FFFE, U+7FFFF) are valid in a file name.
    QTest::newRow("noncharacters")      << open + "a%EF%BF%BE%F1%BF%BF%BF.txt"
                                        << QString::fromUtf8("WT/a\xEF\xBF\xBE\xF1\xBF\xBF\xBF.txt") << "";
    // Upper case in the scheme and the command is still accepted.
    QTest::newRow("capitals")           << "TINDERVALE://OpenFile?repo_id=" + kRepo + "&path=a.txt"
                                        << "WT/a.txt" << "";
    QTest::newRow("wrong scheme")       << "https://openfile?repo_id=" + kRepo + "&path=a.txt"
                                        << "-" << "[OpenLocalHelper] unknown scheme https\n";
    QTest::newRow("wrong host")         << "tindervale://deletefile?repo_id=" + kRepo + "&path=a.txt"
                                        << "-" << "[OpenLocalHelper] unknown command deletefile\n";
    QTest::newRow("short id")           << "tindervale://openfile?repo_id=" + kRepo.left(35) + "&path=a.txt"
                                        << "-" << "[OpenLocalHelper] invalid repo_id " + kRepo.left(35) + "\n";
    QTest::newRow("id not a uuid")      << "tindervale://openfile?repo_id=../../zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz&path=a"
                                        << "-" << "[OpenLocalHelper] invalid repo_id ../../zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\n";
    // Any ".." step is refused, even when it is percent-encoded or follows a backslash; the
    // warning shows the decoded path.
    QTest::newRow("parent folder")      << open + "docs/../../../etc/passwd"
                                        << "-" << "[OpenLocalHelper] invalid path docs/../../../etc/passwd\n";
    QTest::newRow("encoded parent")     << open + "%2E%2E%2Fx" << "-" << "[OpenLocalHelper] invalid path ../x\n";
    QTest::newRow("backslash parent")   << open + "..%5Cx" << "-" << "[OpenLocalHelper] invalid path ..\\x\n";
    // clang-format on
}

void OpenLocalHelperTest::links()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    QFETCH(QString, warning);
    // An ignored message that never comes fails the test, so this also checks the warning's exact
    // text.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const bool handed = m_helper.openLocalFile(QUrl(link));
    // openLocalFile returns true exactly for the links that reach the repository service.
    QCOMPARE(handed, opened != "-");
    const QStringList expected
            = opened == "-" ? QStringList()
                            : QStringList("open local " + opened.replace("WT", m_worktree));
    // The request goes through the daemon asynchronously, so the log is compared only after the
    // daemon is idle.
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(m_events, expected);
}

void OpenLocalHelperTest::pendingLinkOpensOnce()
{
    OpenLocalHelper *helper = &m_helper;
    // With nothing held back, openPendingUrl opens nothing.
    helper->openPendingUrl();
    QVERIFY(m_events.isEmpty());

    helper->setPendingUrl("tindervale://openfile?repo_id=" + kRepo + "&path=first.txt");
    // A second setPendingUrl replaces the first, so first.txt is never opened.
    helper->setPendingUrl("tindervale://openfile?repo_id=" + kRepo + "&path=docs/b.txt");
    helper->openPendingUrl();
    // The first call clears the held-back link, so this call adds nothing to the log.
    helper->openPendingUrl();
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(m_events, QStringList("open local " + m_worktree + "/docs/b.txt"));
    QVERIFY(helper->pendingUrl().isNull());
}

void OpenLocalHelperTest::desktopServicesHandOverLinks()
{
    // The link goes to the helper rather than to the system, since the helper's "open local" event
    // appears.
    QVERIFY(QDesktopServices::openUrl(
            QUrl("tindervale://openfile?repo_id=" + kRepo + "&path=docs/c.txt")));
    QTRY_COMPARE(m_events, QStringList("open local " + m_worktree + "/docs/c.txt"));
}

void OpenLocalHelperTest::makesLinks()
{
    const QUrl url = OpenLocalHelper::makeOpenLocalFileUrl(kRepo, QStringLiteral("a b/c&d.txt"));
    // The space is encoded as %20 and the "&" as %26, so the ampersand cannot split the query; "/"
    // is kept as it is.
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             "tindervale://openfile?repo_id=" + kRepo + "&path=a%20b/c%26d.txt");
    // And the helper reads back what it makes.
    QVERIFY(m_helper.openLocalFile(url));
    QTRY_COMPARE(m_events, QStringList("open local " + m_worktree + "/a b/c&d.txt"));
}

QTEST_MAIN(OpenLocalHelperTest)
#include "test_open_local_helper.moc"
