/*
 * Stand-ins for what the account store and the repository service reach
 * upwards, for their tests: the daemon's libraries (FakeDaemonLibraries,
 * with libraries, download tasks and properties, answering later as the
 * daemon service does and recording every call), dialogs that record what
 * they were asked to show, and an application context with a data folder.
 * All of them write to one event list, so that a test sees the order of
 * signals, daemon calls and dialogs together.
 */
#ifndef TV_CLIENT_TEST_ACCOUNT_FAKES_H
#define TV_CLIENT_TEST_ACCOUNT_FAKES_H

#include "account-info-service.h"
#include "account-manager.h"
#include "account-questions.h"
#include "application-context.h"
#include "daemon-libraries.h"
#include "user-prompts.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>

// A property value that the fake daemon fails to read (an RPC error).
inline const QString kUnreadable = QStringLiteral("<unreadable>");

// The daemon's libraries as the web-API area sees them. Every answer comes
// on a later event-loop turn, in the order of the calls (tests wait with
// QTRY_* or signals), never to a context that is gone. Calls are recorded
// in `calls` ("listSyncedRepos", "removeRepo ID", ...) when made; the
// changes asked of the daemon also go to the event list as "daemon: ...".
// A function named in `unanswered` gets no answer in time (answered =
// false, "the sync daemon is not running"); one that is held (hold()) keeps
// its answers until release().
class FakeDaemonLibraries : public DaemonLibraries
{
public:
    explicit FakeDaemonLibraries(QStringList *events) : m_events(events) { }
    FakeDaemonLibraries &operator=(const FakeDaemonLibraries &) = delete;

    // Forgets libraries, tasks, tokens, failures, held answers and calls.
    void reset()
    {
        repos.clear();
        cloneTasks.clear();
        properties_.clear();
        tokens.clear();
        unanswered.clear();
        removeRepoFails.clear();
        removeTokensFails = false;
        updateHostFails = false;
        updateHostError.clear();
        calls.clear();
        m_held.clear();
        m_holding.clear();
    }

    // Adds a library; properties not given read as empty, kUnreadable too.
    void addRepo(const QString &id, const QHash<QString, QString> &properties)
    {
        repos.push_back({id, "lib " + id, "/home/u/" + id});
        properties_.insert(id, properties);
    }

    // The answers of `function` wait until release().
    void hold(const QString &function) { m_holding.insert(function); }
    int heldAnswers() const { return int(m_held.size()); }
    // No answer is on its way or held.
    bool idle() const { return *m_posted == 0 && m_held.empty(); }
    // Gives the held answers (as the daemon would give them now, or without
    // an answer in time) and stops holding.
    void release(bool answered = true)
    {
        m_holding.clear();
        std::deque<Answer> held;
        held.swap(m_held);
        for (Answer &answer : held)
            post(std::move(answer), answered);
    }

    void listSyncedRepos(QObject *context, Reply<std::vector<DaemonRepo>> done) override
    {
        ask<std::vector<DaemonRepo>>("listSyncedRepos", context, done,
                                     [this](DaemonReply<std::vector<DaemonRepo>> &reply) {
                                         for (const DaemonRepo &repo : repos)
                                             reply.value.push_back(record(repo));
                                     });
    }
    void listDownloadingRepoIds(QObject *context, Reply<QStringList> done) override
    {
        ask<QStringList>("listDownloadingRepoIds", context, done,
                         [this](DaemonReply<QStringList> &reply) { reply.value = cloneTasks; });
    }
    void findSyncedRepo(const QString &repoId, QObject *context, Reply<DaemonRepo> done) override
    {
        ask<DaemonRepo>("findSyncedRepo " + repoId, context, done,
                        [this, repoId](DaemonReply<DaemonRepo> &reply) {
                            for (const DaemonRepo &repo : repos) {
                                if (repo.id == repoId)
                                    reply.value = record(repo);
                            }
                        });
    }
    void removeRepo(const QString &repoId, QObject *context, Done done) override
    {
        change("removeRepo " + repoId, context, done, [this, repoId](DaemonAnswer &answer) {
            if (removeRepoFails.contains(repoId)) {
                answer.result = -1;
                answer.error = "the library is busy";
                return;
            }
            std::erase_if(repos, [&repoId](const DaemonRepo &repo) { return repo.id == repoId; });
        });
    }
    void removeRepoTokensByAccount(const QUrl &server, const QString &username, QObject *context,
                                   Done done) override
    {
        change("removeRepoTokensByAccount " + server.toString() + " " + username, context, done,
               [this](DaemonAnswer &answer) {
                   if (removeTokensFails) {
                       answer.result = -1;
                       answer.error = "daemon says no";
                   }
               });
    }
    void updateReposServerHost(const QUrl &oldServer, const QUrl &newServer, QObject *context,
                               Done done) override
    {
        change("updateReposServerHost " + oldServer.toString() + " " + newServer.toString(),
               context, done, [this](DaemonAnswer &answer) {
                   if (updateHostFails) {
                       answer.result = -1;
                       answer.error = updateHostError;
                   }
               });
    }
    void setRepoToken(const QString &repoId, const QString &token, QObject *context,
                      Done done) override
    {
        change("setRepoToken " + repoId, context, done,
               [this, repoId, token](DaemonAnswer &) { tokens.insert(repoId, token); });
    }
    void setServerProperty(const QString &serverUrl, const QString &key, const QString &value,
                           QObject *context, Done done) override
    {
        change("setServerProperty " + serverUrl + " " + key + " " + value, context, done,
               [](DaemonAnswer &) {});
    }

    std::vector<DaemonRepo> repos;
    // Libraries being downloaded.
    QStringList cloneTasks;
    QHash<QString, QHash<QString, QString>> properties_;
    QHash<QString, QString> tokens;
    // Functions (by name, as in `calls` without arguments) that get no
    // answer in time.
    QSet<QString> unanswered;
    // Libraries that removeRepo refuses.
    QSet<QString> removeRepoFails;
    bool removeTokensFails = false;
    // updateReposServerHost fails with this text (may be empty).
    bool updateHostFails = false;
    QString updateHostError;
    QStringList calls;

private:
    struct Answer
    {
        QPointer<QObject> context;
        bool hasContext = false;
        // Runs the daemon's side and answers; false: answers unanswered.
        std::function<void(bool answered)> run;
    };

    DaemonRepo record(const DaemonRepo &repo) const
    {
        const QHash<QString, QString> properties = properties_.value(repo.id);
        const auto read = [&properties](const QString &name) {
            const QString value = properties.value(name);
            return value == kUnreadable ? QString() : value;
        };
        DaemonRepo out = repo;
        out.serverUrl = read("server-url");
        out.email = read("email");
        out.username = read("username");
        out.hasToken = !read("token").isEmpty();
        return out;
    }

    template<typename T>
    void ask(const QString &call, QObject *context, const Reply<T> &done,
             std::function<void(DaemonReply<T> &)> work)
    {
        answerLater<DaemonReply<T>>(call, context, done, std::move(work));
    }

    // A change asked of the daemon: in the event list at once, made when
    // answered.
    void change(const QString &call, QObject *context, const Done &done,
                std::function<void(DaemonAnswer &)> work)
    {
        m_events->append("daemon: " + call);
        answerLater<DaemonAnswer>(call, context, done, std::move(work));
    }

    // Notes `call` and queues its answer, which `work` fills if the daemon
    // answers.
    template<typename Answered>
    void answerLater(const QString &call, QObject *context,
                     const std::function<void(const Answered &)> &done,
                     std::function<void(Answered &)> work)
    {
        calls.append(call);
        Answer answer;
        answer.context = context;
        answer.hasContext = context != nullptr;
        answer.run = [done, work](bool answered) {
            Answered reply;
            if (answered) {
                reply.answered = true;
                reply.result = 0;
                work(reply);
            } else {
                reply.error = QStringLiteral("the sync daemon is not running");
            }
            if (done)
                done(reply);
        };
        queue(call.section(' ', 0, 0), std::move(answer));
    }

    void queue(const QString &function, Answer answer)
    {
        if (m_holding.contains(function)) {
            m_held.push_back(std::move(answer));
            return;
        }
        post(std::move(answer), !unanswered.contains(function));
    }

    void post(Answer answer, bool answered)
    {
        ++*m_posted;
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [answer = std::move(answer), answered, posted = m_posted] {
                    --*posted;
                    if (answer.hasContext && !answer.context)
                        return;
                    answer.run(answered);
                },
                Qt::QueuedConnection);
    }

    QStringList *m_events;
    QSet<QString> m_holding;
    std::deque<Answer> m_held;
    // Answers posted and not yet run; shared with them.
    std::shared_ptr<int> m_posted = std::make_shared<int>(0);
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
// its daemon and dialogs and registered as the application context, and the
// refresh of its accounts' information, for the tests of services that
// stand on the store:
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
    // A started store on a new, empty data folder; null when it did not
    // start.
    AccountManager *openStore()
    {
        dir = std::make_unique<QTemporaryDir>();
        context.dir = dir->path();
        store = std::make_unique<AccountManager>(&daemon);
        accountInfo = std::make_unique<AccountInfoService>(store.get());
        answerAccountQuestions(store.get(), &prompts);
        return store->start() == 0 ? store.get() : nullptr;
    }
    void closeStore()
    {
        accountInfo.reset();
        store.reset();
    }

    QStringList events;
    FakeDaemonLibraries daemon{&events};
    FakePrompts prompts{&events};
    FakeContext context;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AccountManager> store;
    // Refreshes the information of each account the store makes current,
    // as the application's does.
    std::unique_ptr<AccountInfoService> accountInfo;
};

#endif
