/*
 * Stand-ins for what the account store and the repository service reach
 * upwards, for their tests: a daemon with libraries, clone tasks and
 * properties that records every change asked of it, dialogs that record what they were asked to
 * show, and an application context with a data folder. All of them write to one event list, so that
 * a test sees the order of signals, daemon calls and dialogs together.
 */
#ifndef TV_CLIENT_TEST_ACCOUNT_FAKES_H
#define TV_CLIENT_TEST_ACCOUNT_FAKES_H

#include "account-manager.h"
#include "account-questions.h"
#include "application-context.h"
#include "daemon-access.h"
#include "user-prompts.h"

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A property value that the fake daemon fails to read (an RPC error).
inline const QString kUnreadable = QStringLiteral("<unreadable>");

class FakeDaemon : public DaemonAccess
{
public:
    explicit FakeDaemon(QStringList *events) : m_events(events) { }

    // Adds a library; properties not given read as empty, kUnreadable fails.
    void addRepo(const QString &id, const QHash<QString, QString> &properties)
    {
        repos.push_back({id, "lib " + id, "/home/u/" + id});
        properties_.insert(id, properties);
    }

    int listLocalRepos(std::vector<DaemonRepo> *out) override
    {
        if (listFails)
            return -1;
        *out = repos;
        return 0;
    }
    int getLocalRepo(const QString &repoId, DaemonRepo *repo) override
    {
        if (listFails)
            return -1;
        for (const DaemonRepo &listed : repos) {
            if (listed.id == repoId) {
                *repo = listed;
                return 0;
            }
        }
        return -1;
    }
    int getCloneTasks(std::vector<DaemonCloneTask> *tasks) override
    {
        if (listFails)
            return -1;
        for (const QString &id : cloneTasks)
            tasks->push_back({id});
        return 0;
    }
    int getRepoProperty(const QString &repoId, const QString &name, QString *value) override
    {
        ++propertyReads;
        const QString stored = properties_.value(repoId).value(name);
        if (stored == kUnreadable)
            return -1;
        *value = stored;
        return 0;
    }
    int removeRepo(const QString &repoId) override
    {
        m_events->append("daemon: removeRepo " + repoId);
        std::erase_if(repos, [&repoId](const DaemonRepo &repo) { return repo.id == repoId; });
        return 0;
    }
    int removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                  QString *error) override
    {
        m_events->append("daemon: removeRepoTokensByAccount " + server.toString() + " " + username);
        if (removeTokensFails)
            *error = "daemon says no";
        return removeTokensFails ? -1 : 0;
    }
    int updateReposServerHost(const QUrl &oldServer, const QUrl &newServer, QString *error) override
    {
        m_events->append("daemon: updateReposServerHost " + oldServer.toString() + " "
                         + newServer.toString());
        if (updateHostFails)
            *error = updateHostError;
        return updateHostFails ? -1 : 0;
    }
    int setRepoToken(const QString &repoId, const QString &token) override
    {
        m_events->append("daemon: setRepoToken " + repoId);
        tokens.insert(repoId, token);
        return 0;
    }
    bool setServerProperty(const QString &serverUrl, const QString &key,
                           const QString &value) override
    {
        m_events->append("daemon: setServerProperty " + serverUrl + " " + key + " " + value);
        return true;
    }

    std::vector<DaemonRepo> repos;
    // Libraries being downloaded.
    QStringList cloneTasks;
    QHash<QString, QHash<QString, QString>> properties_;
    QHash<QString, QString> tokens;
    bool listFails = false;
    bool removeTokensFails = false;
    // updateReposServerHost fails with this text (may be empty).
    bool updateHostFails = false;
    QString updateHostError;
    int propertyReads = 0;

private:
    QStringList *m_events;
};

class FakePrompts : public UserPrompts
{
public:
    explicit FakePrompts(QStringList *events) : m_events(events) { }

    void showWarningBox(const QString &text) override { m_events->append("warning: " + text); }
    bool runReloginDialog(const Account &account) override
    {
        m_events->append("relogin dialog: " + account.username);
        return relogin ? relogin(account) : false;
    }
    void runSignInDialog() override { m_events->append("sign-in dialog"); }

    // What the re-login dialog does; none: the user cancels.
    std::function<bool(const Account &)> relogin;

private:
    QStringList *m_events;
};

class FakeContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    bool inExit() override { return exiting; }
    void exitWithError(const QString &message) override { fatalErrors.append(message); }

    QString dir;
    bool exiting = false;
    QStringList fatalErrors;
};

// The account store on a data folder of its own, with the fakes above as
// its daemon and dialogs and registered as the application context, for the tests
// of services that stand on the store:
//
//     StoreEnvironment m_env;                          // member of the test
//     m_env.install();                                 // initTestCase
//     AccountManager *accounts = m_env.openStore();    // init: new folder and store
//     m_env.closeStore();                              // cleanup
//     m_env.uninstall();                               // cleanupTestCase
class StoreEnvironment
{
public:
    void install() { setApplicationContext(&context); }
    void uninstall() { setApplicationContext(nullptr); }
    // A started store on a new, empty data folder, registered; null when
    // it did not start.
    AccountManager *openStore()
    {
        dir = std::make_unique<QTemporaryDir>();
        context.dir = dir->path();
        store = std::make_unique<AccountManager>();
        store->setDaemonAccess(&daemon);
        answerAccountQuestions(store.get(), &prompts);
        setAccountManager(store.get());
        return store->start() == 0 ? store.get() : nullptr;
    }
    void closeStore()
    {
        setAccountManager(nullptr);
        store.reset();
    }

    QStringList events;
    FakeDaemon daemon{&events};
    FakePrompts prompts{&events};
    FakeContext context;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AccountManager> store;
};

#endif
