/*
 * Stand-ins for what the main window is built with, for its tests: a
 * daemon whose answers the test gives (at once, or later with answer()),
 * dialogs and file-browser hooks that record what they were asked, all
 * writing to the account environment's event list, the web-API services
 * of its own (libraries, server status, avatars, logos: a test emits their
 * signals), and the account store on a data folder of its own
 * (StoreEnvironment, tests/client/api).
 *
 *     MainWindowEnvironment m_env;      // member of the test
 *     m_env.install();                  // initTestCase
 *     QVERIFY(m_env.open());            // init
 *     CloudView panel(m_env.collaborators());
 *     m_env.close();                    // cleanup
 */
#ifndef TV_CLIENT_TEST_MAIN_WINDOW_FAKES_H
#define TV_CLIENT_TEST_MAIN_WINDOW_FAKES_H

#include "account-fakes.h"
#include "avatar-service.h"
#include "cloud-browser-hooks.h"
#include "customization-service.h"
#include "events-service.h"
#include "main-window-collaborators.h"
#include "main-window-dialogs.h"
#include "panel-daemon.h"
#include "repo-service.h"
#include "server-repo.h"
#include "server-status-service.h"
#include "settings-manager.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class FakePanelDaemon : public PanelDaemon
{
public:
    explicit FakePanelDaemon(QStringList *events) : m_events(events) { }

    void readTransferRates(std::function<void(const TransferRates &)> done) override
    {
        ++rateReads;
        done(rates);
    }
    void removeRepoTokensByAccount(const Account &account,
                                   std::function<void(const AccountCallResult &)> done) override
    {
        m_events->append("daemon: remove tokens " + account.username);
        reply(std::move(done));
    }
    void unsyncReposByAccount(const Account &account,
                              std::function<void(const AccountCallResult &)> done) override
    {
        m_events->append("daemon: unsync " + account.username);
        reply(std::move(done));
    }

    // Answers the questions held back (holdAnswers) with `accountResult`.
    void answer()
    {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto &done : held)
            done(accountResult);
    }

    void reset()
    {
        rates = TransferRates();
        rateReads = 0;
        accountResult = succeeded();
        holdAnswers = false;
        m_held.clear();
    }

    TransferRates rates;
    int rateReads = 0;
    AccountCallResult accountResult = succeeded();
    // True: account questions wait for answer().
    bool holdAnswers = false;

    static AccountCallResult succeeded()
    {
        AccountCallResult result;
        result.answered = true;
        result.result = 0;
        return result;
    }

private:
    void reply(std::function<void(const AccountCallResult &)> done)
    {
        if (holdAnswers)
            m_held.push_back(std::move(done));
        else
            done(accountResult);
    }

    QStringList *m_events;
    std::vector<std::function<void(const AccountCallResult &)>> m_held;
};

class FakeDialogs : public MainWindowDialogs
{
public:
    explicit FakeDialogs(QStringList *events) : m_events(events) { }

    bool runSignIn(QWidget *) override
    {
        m_events->append("dialog: sign in");
        return signIn ? signIn() : false;
    }
    void offerDefaultLibrary(const Account &account, QWidget *) override
    {
        m_events->append("dialog: default library " + account.username);
    }
    void editAccount(const Account &account, QWidget *) override
    {
        m_events->append("dialog: account settings " + account.username);
    }
    void showServerStatus(QWidget *) override { m_events->append("dialog: server status"); }
    void showDownloadTasks() override { m_events->append("dialog: download tasks"); }
    bool runResyncDownload(const Account &account, const ServerRepo &repo, const QString &folder,
                           bool resyncMode, const ResyncStep &unsyncOld, QWidget *) override
    {
        m_events->append(QStringLiteral("dialog: resync %1 into %2 for %3%4")
                                 .arg(repo.name, folder, account.username,
                                      resyncMode ? " (by itself)" : ""));
        return resync ? resync(unsyncOld) : false;
    }

    // What the sign-in dialog does; none: the user cancels.
    std::function<bool()> signIn;
    // What the resync's download dialog does; none: the user cancels.
    std::function<bool(const ResyncStep &)> resync;

private:
    QStringList *m_events;
};

class FakeBrowserHooks : public CloudBrowserHooks
{
public:
    explicit FakeBrowserHooks(QStringList *events) : m_events(events) { }

    void closeBrowserWindows(const Account &account) override
    {
        m_events->append("browser: close windows " + account.username);
    }
    void cleanCachedFiles(const Account &account) override
    {
        m_events->append("browser: clean cache " + account.username);
    }
    void dumpCacheStatus() override { m_events->append("browser: dump cache status"); }

private:
    QStringList *m_events;
};

class MainWindowEnvironment : public StoreEnvironment
{
public:
    // The store afresh, and the stand-ins' answers back to their defaults.
    bool open()
    {
        events.clear();
        panelDaemon.reset();
        dialogs.signIn = nullptr;
        dialogs.resync = nullptr;
        if (!openStore())
            return false;
        eventsService = std::make_unique<EventsService>(store.get());
        return true;
    }
    void close()
    {
        eventsService.reset();
        closeStore();
    }

    MainWindowCollaborators collaborators()
    {
        MainWindowCollaborators c;
        c.accounts = store.get();
        c.settings = &settings;
        c.daemon = &panelDaemon;
        c.dialogs = &dialogs;
        c.browser = &browser;
        c.repos = &repos;
        c.serverStatus = &serverStatus;
        c.avatars = &avatars;
        c.customization = &customization;
        c.events = eventsService.get();
        return c;
    }

    // A signed-in account on `host` with the server's features set.
    static Account account(const QString &user, const QString &host = "a.example.org",
                           bool signedIn = true)
    {
        return Account(QUrl("https://" + host), user, signedIn ? QString("token") : QString());
    }

    SettingsManager settings;
    FakePanelDaemon panelDaemon{&events};
    FakeDialogs dialogs{&events};
    FakeBrowserHooks browser{&events};
    RepoService repos{nullptr, nullptr};
    ServerStatusService serverStatus;
    AvatarService avatars;
    CustomizationService customization;
    std::unique_ptr<EventsService> eventsService;
};

#endif
