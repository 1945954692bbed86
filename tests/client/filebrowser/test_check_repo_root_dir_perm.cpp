// The check that the top folder of a library may be written, against the
// test server: a cached listing, writable and read-only top folders, a
// failed listing, a cancel, and answers for other folders.
#include "check-repo-root-dir-perm-dialog.h"
#include "data-manager.h"
#include "file-cache.h"
#include "transfer-manager.h"

#include "account-fakes.h"
#include "test-server.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Matched against both logged request paths and fault paths. The listing of every folder of a
// library goes to this one endpoint and the folder is chosen by the p query item, so a fault on
// this pattern alone hits every folder's listing.
const QString kRootListing = QStringLiteral("^/api2/repos/[^/]+/dir/$");

} // namespace

class CheckRepoRootDirPermTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void cachedListingAnswersAtOnce();
    void serverAnswers_data();
    void serverAnswers();
    void cancelEndsTheCheck();
    void onlyTheTopFolderDecides();

private:
    // Builds a check for repo as Ann, with a fixed local path that the dialog must hand back
    // unchanged. The result only arrives once the event loop runs, so spies made right after this
    // call still see it.
    std::unique_ptr<CheckRepoRootDirPermDialog> check(const ServerRepo &repo);

    tvtest::TestServer m_server;
    StoreEnvironment m_env;
    Account m_ann;
    ServerRepo m_own;
    ServerRepo m_readOnly;
    FileCache m_cache;
    TransferManager m_transfers;
    // Remade in init before every test, so each test starts with an empty listing cache. Destroyed
    // in cleanupTestCase before the store it was started on is closed.
    std::unique_ptr<DataManager> m_data;
};

void CheckRepoRootDirPermTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_server.start());
    m_ann = Account(m_server.url("/"), "ann@example.test",
                    m_server.addUser("ann@example.test")["api_token"].toString());
    // Bob exists only to own the library that is then shared read-only with Ann.
    m_server.addUser("bob@example.test");
    m_env.install();
    QVERIFY(m_env.openStore());
    m_env.store->saveAccount(m_ann);
    const QJsonObject tree{{"files", QJsonObject{{"docs/a.txt", "YQ=="}}}};
    m_own.id = m_server.addRepo({{"owner", "ann@example.test"}, {"tree", tree}})["repo_id"]
                       .toString();
    m_readOnly.id = m_server.addRepo({{"owner", "bob@example.test"}, {"tree", tree}})["repo_id"]
                            .toString();
    int status = 0;
    // Shares Bob's library with Ann with permission "r". The status must be 200, or the read-only
    // rows below would test nothing.
    m_server.control("POST", "/_test/repos/" + m_readOnly.id + "/shares",
                     QJsonObject{{"email", "ann@example.test"}, {"permission", "r"}}, &status);
    QCOMPARE(status, 200);
    m_own.name = "Mine";
    m_readOnly.name = "Bob's";
    // Only the local description says read-only. cachedListingAnswersAtOnce shows that a cached
    // listing with a false read-only flag still grants write permission, so this field alone does
    // not decide the answer.
    m_readOnly.readonly = true;
}

void CheckRepoRootDirPermTest::cleanupTestCase()
{
    m_data.reset();
    m_env.closeStore();
    m_env.uninstall();
}

void CheckRepoRootDirPermTest::init()
{
    // Started on the store, so the manager has the saved Ann as its account.
    m_data = std::make_unique<DataManager>(&m_transfers, &m_cache);
    m_data->start(m_env.store.get());
}

void CheckRepoRootDirPermTest::cleanup()
{
    // Faults and the request log are cleared after each test, so a later test's request counts and
    // faults start from nothing.
    m_server.clearFaults();
    m_server.clearLog();
}

std::unique_ptr<CheckRepoRootDirPermDialog> CheckRepoRootDirPermTest::check(const ServerRepo &repo)
{
    return std::make_unique<CheckRepoRootDirPermDialog>(m_data.get(), m_ann, repo,
                                                        "/home/ann/drop.txt");
}

void CheckRepoRootDirPermTest::cachedListingAnswersAtOnce()
{
    // Caches a top-folder listing of the shared library whose read-only flag is false. The answer
    // then comes from this cache: the dialog is accepted with write permission, and no listing
    // request reaches the server.
    m_data->direntsCache()->saveCachedDirents(m_ann, m_readOnly.id, "/", false, {});
    auto dialog = check(m_readOnly);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QCOMPARE(finished.count(), 0);
    // Nothing is reported during construction. The result comes on the first pass of the event
    // loop.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(dialog->hasWritePerm());
    QVERIFY(!dialog->checkFailed());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->localPath(), QString("/home/ann/drop.txt"));
    QCOMPARE(dialog->repo().id, m_readOnly.id);
    QCOMPARE(m_server.requests(kRootListing).size(), 0);
}

void CheckRepoRootDirPermTest::serverAnswers_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("failure");
    // Columns: Ann's own library or Bob's, an HTTP status to fault with (0 for none), whether the
    // connection is dropped, the expected permission, and the expected start of the failure text.
    // A 403 denies write permission without counting as a failed check, while a 500 or a dropped
    // connection counts as one.
    QTest::newRow("rw") << true << 0 << false << true << QString();
    QTest::newRow("r") << false << 0 << false << false << QString();
    QTest::newRow("refused") << true << 403 << false << false << QString();
    QTest::newRow("server error")
            << true << 500 << false << false
            << "Unable to check whether you may upload to this library: Server Error";
    QTest::newRow("network failure")
            << true << 0 << true << false
            << "Unable to check whether you may upload to this library: Network Error: ";
}

void CheckRepoRootDirPermTest::serverAnswers()
{
    QFETCH(bool, own);
    QFETCH(int, status);
    QFETCH(bool, drop);
    QFETCH(bool, writable);
    QFETCH(QString, failure);
    if (status)
        m_server.addFault({{"path", kRootListing}, {"status", status}});
    if (drop)
        m_server.addFault({{"path", kRootListing}, {"drop", true}, {"count", -1}});
    auto dialog = check(own ? m_own : m_readOnly);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(dialog->hasWritePerm(), writable);
    QCOMPARE(dialog->checkFailed(), !failure.isEmpty());
    // Compared with startsWith, because the network case ends with detail that varies. For rows
    // with an empty failure every text passes here, so the checkFailed comparison above is what
    // covers them.
    QVERIFY2(dialog->failureText().startsWith(failure), qPrintable(dialog->failureText()));
    // The listing asked for is the top folder's.
    const QJsonArray asked = m_server.requests(kRootListing);
    QVERIFY(!asked.isEmpty());
    // The top folder is asked for as p=%2F, with the slash percent-encoded.
    QVERIFY(asked.first().toObject()["raw_query"].toString().contains("p=%2F"));
    // Gives a second finished signal 20 ms to show, so a check that reported twice would fail
    // here.
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
}

void CheckRepoRootDirPermTest::cancelEndsTheCheck()
{
    // Delays the top-folder answer by one second, so the cancel below lands while the request is
    // still out.
    m_server.addFault({{"path", kRootListing}, {"delay", 1}});
    auto dialog = check(m_own);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // Tells the test when the late answer has been handled, so it can confirm that the answer
    // changed nothing.
    QSignalSpy listed(m_data.get(), &DataManager::direntsListed);
    QCoreApplication::processEvents();
    // The click finishes the dialog at once, with no event loop turn: the count is already 1 and
    // the result is Rejected.
    dialog->cancelButton()->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    QVERIFY(!dialog->hasWritePerm());
    // The late answer decides nothing.
    QVERIFY(listed.wait(15000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog->hasWritePerm());
}

void CheckRepoRootDirPermTest::onlyTheTopFolderDecides()
{
    // The query patterns split the two folders. The top folder's listing is only delayed, while
    // the listing of /docs fails with 500.
    m_server.addFault({{"path", kRootListing}, {"query", "^p=/$"}, {"delay", 1}});
    m_server.addFault({{"path", kRootListing}, {"query", "^p=/docs$"}, {"status", 500}});
    auto dialog = check(m_own);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QSignalSpy failed(m_data.get(), &DataManager::direntsListFailed);
    QCoreApplication::processEvents();
    // The same library's other folder fails first: the check waits on.
    m_data->getDirents(m_ann, m_own.id, "/docs");
    QVERIFY(failed.wait(15000));
    // The failed /docs listing has already been reported, yet the dialog has not finished. Only
    // the top folder's answer ends the check, and here that answer grants write permission.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(15000));
    QVERIFY(dialog->hasWritePerm());
    QVERIFY(!dialog->checkFailed());
}

QTEST_MAIN(CheckRepoRootDirPermTest)
#include "test_check_repo_root_dir_perm.moc"
