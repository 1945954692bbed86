/*
 * Stand-ins for what the main window is built with, for its tests: the
 * daemon as tables in the test process behind the client's own
 * DaemonService (repo-tree-fakes.h; made anew by each open()), dialogs and
 * file-browser hooks that record what they were asked, writing to the
 * account environment's event list, the web-API services of its own
 * (libraries, server status, avatars, logos: a test emits their signals),
 * and the account store on a data folder of its own (StoreEnvironment,
 * tests/client/api).
 *
 *     MainWindowEnvironment m_env;      // member of the test
 *     m_env.install();                  // initTestCase
 *     QVERIFY(m_env.open());            // init
 *     m_env.daemon->tables.setRates(1024, 2048);
 *     CloudView panel(m_env.collaborators());
 *     m_env.close();                    // cleanup
 *
 * The daemon's time limits are short (1000 ms for questions, 3000 ms for
 * library commands), so that a test of a daemon that does not answer
 * (tables.hold()) waits little.
 */
#ifndef TV_CLIENT_TEST_MAIN_WINDOW_FAKES_H
#define TV_CLIENT_TEST_MAIN_WINDOW_FAKES_H

#include "account-fakes.h"
#include "auto-login-service.h"
#include "avatar-service.h"
#include "cloud-browser-hooks.h"
#include "customization-service.h"
#include "events-service.h"
#include "main-window-collaborators.h"
#include "main-window-dialogs.h"
#include "repo-service.h"
#include "repo-tree-fakes.h"
#include "server-repo.h"
#include "server-status-service.h"
#include "settings-manager.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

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
    static constexpr int kQuestionLimitMs = 1000;
    static constexpr int kCommandLimitMs = 3000;

    // The store and the daemon afresh, and the stand-ins' answers back to
    // their defaults. Without `tables` (a test of the built daemon, which
    // serves the pipe itself) there is no daemon: the test hands in its own
    // service.
    bool open(bool tables = true)
    {
        events.clear();
        dialogs.signIn = nullptr;
        dialogs.resync = nullptr;
        daemon.reset();
        if (tables) {
            daemon = std::make_unique<FakeRepoTreeDaemon>(kQuestionLimitMs, kCommandLimitMs);
            if (!daemon->connected())
                return false;
        }
        if (!openStore())
            return false;
        serverStatus = std::make_unique<ServerStatusService>(store.get());
        eventsService = std::make_unique<EventsService>(store.get());
        autoLogin = std::make_unique<AutoLoginService>(store.get());
        return true;
    }
    void close()
    {
        autoLogin.reset();
        eventsService.reset();
        serverStatus.reset();
        closeStore();
        daemon.reset();
    }

    // The account calls the daemon received, in order: "daemon: remove
    // tokens USER", "daemon: unsync USER".
    QStringList daemonAccountCalls() const
    {
        QStringList lines;
        for (const tvtest::DaemonTables::Call &call : daemon->tables.callLog()) {
            if (call.function == "lumivar_remove_repo_tokens_by_account")
                lines.append("daemon: remove tokens " + call.args.value(1));
            else if (call.function == "lumivar_unsync_repos_by_account")
                lines.append("daemon: unsync " + call.args.value(1));
        }
        return lines;
    }

    MainWindowCollaborators collaborators()
    {
        MainWindowCollaborators c;
        c.accounts = store.get();
        c.settings = &settings;
        c.daemon = daemon ? daemon->service() : nullptr;
        c.dialogs = &dialogs;
        c.browser = &browser;
        c.repos = &repos;
        c.serverStatus = serverStatus.get();
        c.avatars = &avatars;
        c.autoLogin = autoLogin.get();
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
    // Made by open(), gone with close().
    std::unique_ptr<FakeRepoTreeDaemon> daemon;
    FakeDialogs dialogs{&events};
    FakeBrowserHooks browser{&events};
    RepoService repos{nullptr, nullptr};
    // Over the store, not started (nothing is pinged); made by open().
    std::unique_ptr<ServerStatusService> serverStatus;
    AvatarService avatars{nullptr};
    CustomizationService customization;
    // Made by open(), gone with close().
    std::unique_ptr<EventsService> eventsService;
    std::unique_ptr<AutoLoginService> autoLogin;
};

#endif
