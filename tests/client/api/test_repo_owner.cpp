// Whose a library the daemon syncs is, from its recorded server and
// e-mail: the rule that unsyncs a lost library (isRepoOfAccount) and the
// one that unsyncs or wipes an account's libraries (isRepoClaimedByAccount),
// one table for both.
#include "repo-owner.h"

#include <QTest>

class RepoOwnerTest : public QObject
{
    Q_OBJECT

private slots:
    void owner_data();
    void owner();
};

void RepoOwnerTest::owner_data()
{
    QTest::addColumn<QString>("server"); // the library's recorded server
    QTest::addColumn<QString>("email"); // its recorded e-mail
    QTest::addColumn<bool>("bobThere"); // bob has an account on files.test too
    QTest::addColumn<bool>("ofAnn"); // isRepoOfAccount(ann)
    QTest::addColumn<bool>("claimed"); // isRepoClaimedByAccount(ann)

    // ann@example.test is on https://files.test/ (port 443).
    // clang-format off
    QTest::newRow("hers")                   << "https://files.test/"        << "ann@example.test" << true  << true  << true;
    QTest::newRow("hers, other path")       << "https://files.test/seafhttp" << "ann@example.test" << true << true  << true;
    QTest::newRow("host in capitals")       << "https://FILES.test/"        << "ann@example.test" << true  << true  << true;
    QTest::newRow("port written")           << "https://files.test:443/"    << "ann@example.test" << true  << true  << true;
    QTest::newRow("other port")             << "https://files.test:8443/"   << "ann@example.test" << true  << false << false;
    QTest::newRow("plain http: port 80")    << "http://files.test/"         << "ann@example.test" << true  << false << false;
    QTest::newRow("other host")             << "https://other.test/"        << "ann@example.test" << false << false << false;
    QTest::newRow("bob's")                  << "https://files.test/"        << "bob@example.test" << true  << false << false;
    QTest::newRow("e-mail in capitals")     << "https://files.test/"        << "ANN@example.test" << false << false << false;
    QTest::newRow("no e-mail, ann alone")   << "https://files.test/"        << ""                 << false << false << true;
    QTest::newRow("no e-mail, bob there")   << "https://files.test/"        << ""                 << true  << false << false;
    QTest::newRow("no server")              << ""                           << "ann@example.test" << false << false << false;
    // clang-format on
}

void RepoOwnerTest::owner()
{
    QFETCH(QString, server);
    QFETCH(QString, email);
    QFETCH(bool, bobThere);
    QFETCH(bool, ofAnn);
    QFETCH(bool, claimed);

    const Account ann(QUrl("https://files.test/"), "ann@example.test", "t1");
    const Account bob(QUrl("https://files.test/sub/"), "bob@example.test", "t2");
    const Account carl(QUrl("https://other.test/"), "carl@example.test", "t3");
    std::vector<Account> accounts{ann, carl};
    if (bobThere)
        accounts.push_back(bob);

    DaemonRepo repo;
    repo.id = "lib";
    repo.serverUrl = server;
    repo.email = email;
    QCOMPARE(isRepoOfAccount(repo, ann), ofAnn);
    QCOMPARE(isRepoClaimedByAccount(repo, ann, accounts), claimed);
    // The list need not hold the account itself.
    QCOMPARE(isRepoClaimedByAccount(repo, ann,
                                    std::vector<Account>(accounts.begin() + 1, accounts.end())),
             claimed);
}

QTEST_GUILESS_MAIN(RepoOwnerTest)
#include "test_repo_owner.moc"
