/*
 * The activities views against the test server: a fresh user per test (so
 * that only the test's own libraries have activities), an account store
 * with that user signed in on a server of the professional edition, and
 * the events service over it.
 *
 *     ActivitiesFixture f;
 *     QVERIFY(f.start());                               // initTestCase
 *     QVERIFY(f.signIn());                              // each test: a new user
 *     const QString repo = f.addLibrary("Docs", 1000);   // one activity at time 1000
 *     f.change(repo, {putOp("a.txt")}, 1060);           // one more
 *     ActivitiesTab tab(f.collaborators());
 */
#ifndef TV_CLIENT_TEST_ACTIVITIES_FIXTURE_H
#define TV_CLIENT_TEST_ACTIVITIES_FIXTURE_H

#include "account-fakes.h"
#include "activities-collaborators.h"
#include "avatar-service.h"
#include "events-service.h"
#include "test-server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

inline QJsonObject putOp(const QString &path, const QByteArray &content = "x")
{
    return {{"op", "put"}, {"path", path}, {"content", QString(content.toBase64())}};
}

// `count` puts, of the files `pattern` names with %1 from 1 to `count`
// ("f%1.txt": f1.txt, f2.txt, ...).
inline QJsonArray putOps(const QString &pattern, int count)
{
    QJsonArray ops;
    for (int i = 1; i <= count; ++i)
        ops.append(putOp(pattern.arg(i)));
    return ops;
}

class ActivitiesFixture
{
public:
    bool start()
    {
        m_env.install();
        return m_server.start();
    }
    void stop()
    {
        events.reset();
        m_env.closeStore();
        m_env.uninstall();
    }

    // A new user signed in as the current account.
    bool signIn()
    {
        events.reset();
        m_env.closeStore();
        if (!m_env.openStore())
            return false;
        email = QStringLiteral("user%1@example.test").arg(++m_users);
        const QString token = m_server.addUser(email, {{"name", "Ann"}})["api_token"].toString();
        account = Account(m_server.url("/"), email, token);
        account.serverInfo.proEdition = true;
        m_env.store->saveAccount(account);
        events = std::make_unique<EventsService>(m_env.store.get());
        return !token.isEmpty();
    }

    AccountManager *accounts() const { return m_env.store.get(); }

    ActivitiesCollaborators collaborators()
    {
        return {m_env.store.get(), events.get(), &avatars, nullptr};
    }

    // A library of the user with one file; its creation is one activity.
    QString addLibrary(const QString &name, qint64 ctime)
    {
        return m_server
                .addRepo({{"owner", email},
                          {"name", name},
                          {"ctime", ctime},
                          {"tree",
                           QJsonObject{{"files", QJsonObject{{"first.txt", "YQ=="}}}}}})["repo_id"]
                .toString();
    }

    // A commit of `ops` made by the user at `ctime`; its head commit id.
    QString change(const QString &repoId, const QJsonArray &ops, qint64 ctime)
    {
        return m_server
                .control("POST", "/_test/repos/" + repoId + "/change",
                         QJsonObject{{"ops", ops},
                                     {"ctime", ctime},
                                     {"creator_name", email}})["head_commit_id"]
                .toString();
    }

    // The activity list's own page length; 0: the length asked for.
    void setServerPageSize(int size)
    {
        m_server.control("PUT", "/_test/config",
                         QJsonObject{{"activities_page_size",
                                      size > 0 ? QJsonValue(size) : QJsonValue(QJsonValue::Null)}});
    }

    tvtest::TestServer &server() { return m_server; }

    QString email;
    Account account;
    AvatarService avatars{nullptr};
    std::unique_ptr<EventsService> events;

private:
    tvtest::TestServer m_server;
    StoreEnvironment m_env;
    int m_users = 0;
};

#endif
