/*
 * The starred and search tabs against the test server: users signed in
 * one after another in an account store of a fresh data folder, a
 * repository service of the test's own over that store (so that hits and
 * starred items name libraries it knows; it asks the stand-in daemon of
 * account-fakes.h), and a stand-in file browser that records how the
 * service opened things (later than asked: the daemon answers first).
 *
 *     StarredSearchFixture f;
 *     QVERIFY(f.start());                              // initTestCase
 *     QVERIFY(f.signIn("ann"));                        // each test: a new user, current
 *     const QString docs = f.addLibrary("Docs", {{"d/a.txt", "YQ=="}});
 *     QVERIFY(f.listLibraries());
 *     SearchTab tab(f.accounts(), f.repos.get());
 *     ... QTRY_COMPARE(f.browser.calls, {"cloud ann1@example.test Docs /d/a.txt"})
 */
#ifndef TV_CLIENT_TEST_STARRED_SEARCH_FIXTURE_H
#define TV_CLIENT_TEST_STARRED_SEARCH_FIXTURE_H

#include "account-fakes.h"
#include "repo-service.h"
#include "test-server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>

#include <memory>

// What the root's file browser does with the service's openings.
class RecordingBrowser
{
public:
    void follow(RepoService *service)
    {
        QObject::connect(service, &RepoService::openLocalPathRequested, service,
                         [this](const QString &localPath) { calls.append("local " + localPath); });
        QObject::connect(
                service, &RepoService::openCloudFileRequested, service,
                [this](const Account &account, const ServerRepo &repo, const QString &path) {
                    calls.append(QStringList{"cloud", account.username, repo.name, path}.join(' '));
                });
        QObject::connect(
                service, &RepoService::openFileBrowserRequested, service,
                [this](const Account &account, const ServerRepo &repo, const QString &folder) {
                    calls.append(
                            QStringList{"browser", account.username, repo.name, folder}.join(' '));
                });
    }

    QStringList calls;
};

class StarredSearchFixture
{
public:
    bool start()
    {
        m_env.install();
        return server.start();
    }
    void stop()
    {
        repos.reset();
        m_env.closeStore();
        m_env.uninstall();
    }

    // A fresh store with a new user "NAME<n>@example.test" signed in as the
    // current account, on a server reporting `version`.
    bool signIn(const QString &name, const QString &version = "11.0.5")
    {
        repos.reset();
        m_env.closeStore();
        if (!m_env.openStore())
            return false;
        m_env.daemon.reset();
        browser.calls.clear();
        server.control("PUT", "/_test/server-info", QJsonObject{{"version", version}});
        account = addAccount(name, version);
        repos = std::make_unique<RepoService>(m_env.store.get(), &m_env.daemon);
        browser.follow(repos.get());
        return account.isValid();
    }

    // One more user, stored (and so made current) in the same store.
    Account addAccount(const QString &name, const QString &version = "11.0.5")
    {
        const QString email = QStringLiteral("%1%2@example.test").arg(name).arg(++m_users);
        Account added(server.url("/"), email, server.addUser(email)["api_token"].toString());
        added.serverInfo.parseVersionString(version);
        added.serverInfo.proEdition = true;
        added.serverInfo.fileSearch = true;
        m_env.store->saveAccount(added);
        return added;
    }

    AccountManager *accounts() const { return m_env.store.get(); }

    // A library of `owner` (default: the signed-in user) holding `files`
    // (path: base64 content) and the empty folders `dirs`; its id.
    QString addLibrary(const QString &name, const QJsonObject &files,
                       const QJsonArray &dirs = QJsonArray(), const QString &owner = QString())
    {
        return server
                .addRepo({{"owner", owner.isEmpty() ? account.username : owner},
                          {"name", name},
                          {"ctime", 1600000000},
                          {"tree", QJsonObject{{"files", files}, {"dirs", dirs}}}})["repo_id"]
                .toString();
    }

    // The library the daemon syncs, in "/home/u/ID".
    void syncLibrary(const QString &repoId) { m_env.daemon.addRepo(repoId, {}); }

    // The repository service lists the current account's libraries (which
    // also name the libraries of search hits).
    bool listLibraries()
    {
        QSignalSpy listed(repos.get(), &RepoService::refreshSuccess);
        repos->refresh(true);
        return listed.wait(15000);
    }

    // The query items of the logged requests to `pathPattern`.
    QList<QUrlQuery> queries(const QString &pathPattern)
    {
        QList<QUrlQuery> out;
        for (const QJsonValue &request : server.requests(pathPattern))
            out.append(QUrlQuery(request["query"].toString()));
        return out;
    }

    tvtest::TestServer server;
    Account account;
    std::unique_ptr<RepoService> repos;
    RecordingBrowser browser;

private:
    StoreEnvironment m_env;
    int m_users = 0;
};

#endif
