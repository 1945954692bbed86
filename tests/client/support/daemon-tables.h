/*
 * DaemonTables: the sync daemon inside the test process, serving the
 * client's RPC functions from tables that the test fills and reads.
 *
 * It serves this process's daemon pipe (over the daemon's own marshals,
 * tests/client/local/in-process-daemon.h) with every function the client
 * calls, each answering from the tables below as the daemon would answer
 * from its databases. Every call is recorded before it is answered, with
 * its arguments and the connection it came on; one function may be held, so
 * that its calls wait as they would on a hung daemon, and any may be slowed.
 *
 *     tvtest::DaemonTables daemon;                  // serves at once
 *     QVERIFY(daemon.started());
 *     daemon.addLibrary({"id-1", "Docs", "/home/ann/Docs"});
 *     daemon.setLibraryState("id-1", "synchronized");
 *     DaemonService service(nullptr);
 *     service.connectDaemon();
 *     ...
 *     QCOMPARE(daemon.calls("lumivar_get_repo_sync_task", "id-1"), 1);
 *
 *     daemon.hold("lumivar_set_config");            // a hung daemon
 *     ...
 *     QTRY_COMPARE(daemon.heldCalls(), 1);
 *     daemon.release();
 *
 *     daemon.slow("lumivar_destroy_repo", 5000);    // a busy daemon
 *
 * Function names are the daemon's ("lumivar_get_repo_list"). The functions
 * stay registered for the rest of the process (the RPC library keeps one
 * registry) and read one set of tables: one DaemonTables at a time. They
 * run on the server's threads, one per connection; every table is read
 * and changed under one lock, through set() and get() or the helpers.
 * Destroying the object releases a held function and stops serving (calls
 * in progress finish first); the tables start empty again with the next.
 */
#ifndef TV_CLIENT_TEST_DAEMON_TABLES_H
#define TV_CLIENT_TEST_DAEMON_TABLES_H

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GObject GObject;

namespace tvtest {

// A library the daemon syncs.
struct TableLibrary
{
    QString id;
    QString name;
    QString worktree;
    QString description;
    bool encrypted = false;
    bool autoSync = true;
    bool worktreeInvalid = false;
    // Its sync task's state word and error id ("synchronized", 29 for no
    // error); an empty state: no sync task (the client shows "waiting").
    QString syncState = QStringLiteral("synchronized");
    int syncError = 29;
    // Its properties ("server-url", "email", "username", "token", ...).
    std::map<QString, QString> properties;
};

// A running transfer of a library or a download, by library id.
struct TableTransfer
{
    QString rtState = QStringLiteral("data");
    int rate = 0;
    qint64 blockDone = 0;
    qint64 blockTotal = 0;
    int fsObjectsDone = 0;
    int fsObjectsTotal = 0;
};

struct TableCloneTask
{
    QString repoId;
    QString repoName;
    QString worktree;
    QString state = QStringLiteral("fetch");
    int error = 0;
};

struct TableSyncError
{
    int id = 0;
    QString repoId;
    QString repoName;
    QString path;
    int errorId = 0;
    qint64 timestamp = 0;
};

// One diff entry of a commit: status ("add", "mod", "del", "mov", ...),
// name and, for a move, the new name.
struct TableDiffEntry
{
    QString status;
    QString name;
    QString newName;
};

// The daemon's objects of a table's transfer (a LumivarTask of library
// `repoId`) and download task (a LumivarCloneTask), as its functions give
// them; the caller owns them. A test's own stand-in daemon may use them too.
GObject *transferObject(const QString &repoId, const TableTransfer &transfer);
GObject *cloneTaskObject(const TableCloneTask &task);

class DaemonTables
{
public:
    struct State
    {
        std::vector<TableLibrary> libraries;
        std::map<QString, TableTransfer> transfers;
        std::vector<TableCloneTask> cloneTasks;
        std::vector<TableSyncError> syncErrors;
        // By library id: the commit diff every diff of that library gives.
        std::map<QString, std::vector<TableDiffEntry>> diffs;
        int uploadRate = 0;
        int downloadRate = 0;
        // The configuration ("key" to value; get_config_int of a key never
        // stored fails, as the daemon's does), rate limits as
        // "upload_limit" / "download_limit" and automatic sync as
        // "auto_sync" in the integer table.
        std::map<QString, QString> config;
        std::map<QString, int> configInt;
        // By server URL, then key.
        std::map<QString, std::map<QString, QString>> serverProperties;
        // Queued notifications: type, content.
        std::deque<std::pair<QString, QString>> notifications;
        // Folders check_path_for_clone refuses, with the reason.
        std::map<QString, QString> refusedPaths;
        // Functions that fail, with the daemon's message: "function", or
        // "function(first argument)" for the calls with that argument.
        std::map<QString, QString> failing;
        // Functions that answer only after this many milliseconds (a busy
        // daemon); their calls wait without the lock.
        std::map<QString, int> delaysMs;
    };

    // One call as the daemon received it.
    struct Call
    {
        QString function;
        // The arguments as text, in order (numbers in decimal, an absent
        // text as an empty one).
        QStringList args;
        std::thread::id connection;
    };

    DaemonTables();
    ~DaemonTables();
    DaemonTables(const DaemonTables &) = delete;
    DaemonTables &operator=(const DaemonTables &) = delete;

    // Serving the pipe. start() again after stop() serves anew (a daemon
    // restarted behind the client's back); the tables stay.
    bool started() const { return m_started; }
    bool start();
    void stop();

    // The tables, under the lock.
    void set(const std::function<void(State &)> &change);
    State get() const;
    void addLibrary(const TableLibrary &library);
    // The sync task's state word and error; an empty word: no sync task.
    void setLibraryState(const QString &repoId, const QString &state, int error = 29);
    void setTransfer(const QString &repoId, const TableTransfer &transfer);
    void addCloneTask(const TableCloneTask &task);
    void addSyncError(const TableSyncError &error);
    void setRates(int upload, int download);
    // Makes `function` fail with `message` (empty: answers again); with
    // `firstArgument`, only its calls with that first argument (a library
    // id, an error id, ...).
    void fail(const QString &function, const QString &message = QStringLiteral("failed"),
              const QString &firstArgument = QString());

    // Makes every call of `function` take `delayMs` before it is answered
    // (0: at once again); other connections are served meanwhile.
    void slow(const QString &function, int delayMs);

    // What was called, in order of arrival (a held call counts from its
    // arrival).
    std::vector<Call> callLog() const;
    int calls(const QString &function) const;
    // Calls of `function` whose first argument is `repoId`.
    int calls(const QString &function, const QString &repoId) const;
    // How many connections made calls.
    int connections() const;
    void clearCalls();

    // From now on, calls of `function` wait until release() (one function
    // at a time; holding another releases the first).
    void hold(const QString &function);
    // Calls waiting in a held function now.
    int heldCalls() const;
    void release();

private:
    bool m_started = false;
    struct Server;
    std::unique_ptr<Server> m_server;
};

} // namespace tvtest

#endif
