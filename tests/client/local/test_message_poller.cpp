// The notification poller over the daemon service and a stand-in daemon in
// the test process, with a recorder in place of the tray and the question:
// the balloon of each notification type, the error rows it stores,
// malformed notifications, the answers to delete confirmations, one
// notification per tick, and the pause while the daemon is down.
#include "in-process-daemon.h"
#include "service-connection.h"

#include "application-context.h"
#include "daemon-manager.h"
#include "message-poller.h"
#include "notification-presenter.h"
#include "sync-error-store.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Notification
{
    std::string type;
    std::string content;
};

// What the stand-in daemon holds; its threads read and write it.
struct DaemonState
{
    std::mutex mutex;
    std::deque<Notification> queue;
    int notificationCalls = 0;
    std::vector<std::pair<std::string, int>> answers;
} g_daemon;

json_t *getSyncNotification(GError **)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    ++g_daemon.notificationCalls;
    if (g_daemon.queue.empty())
        return nullptr;
    // Copied rather than referenced, because pop_front destroys the element that front() refers
    // to.
    const Notification next = g_daemon.queue.front();
    g_daemon.queue.pop_front();
    // Jansson's "s" format copies each C string, so the packed object stays valid after next goes
    // out of scope.
    return json_pack("{s:s, s:s}", "type", next.type.c_str(), "content", next.content.c_str());
}

int addDelConfirmation(const char *id, int resync, GError **)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    g_daemon.answers.emplace_back(id ? id : "", resync);
    return 0;
}

void queueNotification(const std::string &type, const std::string &content)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    g_daemon.queue.push_back({type, content});
}

QStringList takeAnswers()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    QStringList answers;
    for (const auto &[id, resync] : g_daemon.answers)
        answers << QString::fromStdString(id) + " resync=" + QString::number(resync);
    g_daemon.answers.clear();
    return answers;
}

int notificationCalls()
{
    // Read under the lock because the daemon's threads increment the counter while the test thread
    // reads it.
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    return g_daemon.notificationCalls;
}

// Stands in for the tray and the question box.
class Recorder : public NotificationPresenter
{
public:
    bool confirmDeletion(const QString &text, const QString &detail) override
    {
        questions << text + " | " + detail;
        return answerYes;
    }
    // Filled by the trayMessageReady connections made in initTestCase and pausedWhileDaemonIsDown,
    // not by any presenter override.
    std::vector<TrayMessage> messages;
    QStringList questions;
    // Defaults to false, and nothing resets it between rows, so each deleteConfirmation row sets
    // it before polling.
    bool answerYes = false;
};

class Context : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    // Set to the temporary directory in initTestCase, so the error store's data directory is
    // removed along with m_dir.
    QString dir;
};

// A 40-character confirmation id. The answer strings compare it verbatim, so the daemon must
// receive it unchanged.
const char kCommit[] = "0123456789abcdef0123456789abcdef01234567";

} // namespace

class MessagePollerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void notifications_data();
    void notifications();
    void deleteConfirmation_data();
    void deleteConfirmation();
    void onePerTick();
    void pausedWhileDaemonIsDown();

private:
    // Declared first so that it is destroyed last, after every member that talks to it.
    tvtest::InProcessDaemon m_daemon;
    QTemporaryDir m_dir;
    Context m_context;
    SyncErrorStore m_store;
    Recorder m_recorder;
    // The poller keeps a raw pointer to this service, so cleanupTestCase resets m_poller before
    // it.
    std::unique_ptr<DaemonService> m_service;
    std::unique_ptr<MessagePoller> m_poller;
    // One tick, waited for until the notification has been handled and the
    // daemon has received an answer it sent.
    void poll()
    {
        // QTRY_VERIFY keeps spinning the event loop, up to its default 5 s, until the request has
        // finished. Posted events are then delivered so the recorder is up to date before the
        // caller checks it.
        m_poller->checkNotification();
        QTRY_VERIFY(!m_poller->daemonBusy());
        QCoreApplication::sendPostedEvents();
        QVERIFY(tvtest::answeredSoFar(*m_service));
    }
};

void MessagePollerTest::initTestCase()
{
    // Both handlers are registered before start(); the poller tests call only these two RPCs.
    m_daemon.serve(DaemonRpc::lumivar_get_sync_notification, getSyncNotification);
    m_daemon.serve(DaemonRpc::lumivar_add_del_confirmation, addDelConfirmation);
    QVERIFY(m_daemon.start());

    // The context is installed before m_store.start() and removed in cleanupTestCase only after
    // the poller and service are gone.
    m_context.dir = m_dir.path();
    setApplicationContext(&m_context);
    m_store.setSignatureSource([] { return QStringLiteral("abcdef0"); });
    QVERIFY(m_store.start());

    // ignoreMessage only matches messages logged after it is called, and fails the test if the
    // message never appears, so it must come before the connection is made.
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    m_service = tvtest::connectedService();
    QVERIFY(m_service);
    // Not started: the tests below tick by hand.
    m_poller = std::make_unique<MessagePoller>(m_service.get(), &m_store, &m_recorder);
    connect(m_poller.get(), &MessagePoller::trayMessageReady, this,
            [this](const TrayMessage &message) { m_recorder.messages.push_back(message); });
    // With no timer running, every daemon call made by the data-driven tests comes from poll().
    QVERIFY(!m_poller->isPolling());
}

void MessagePollerTest::cleanupTestCase()
{
    // The poller goes first because it holds pointers to the service, the store and the recorder;
    // the context is cleared last.
    m_poller.reset();
    m_service.reset();
    setApplicationContext(nullptr);
}

void MessagePollerTest::init()
{
    // Clears everything a row can leave behind. The daemon queue is left alone because each test
    // consumes what it queues.
    m_recorder.messages.clear();
    m_recorder.questions.clear();
    m_store.removeAllRepoSyncErrors();
    takeAnswers();
}

void MessagePollerTest::notifications_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    // Empty title: no balloon. Otherwise the balloon's title, text, library
    // id, commit ids and whether a click opens the sync-errors list.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("repoId");
    QTest::addColumn<QString>("commitId");
    QTest::addColumn<QString>("previousCommitId");
    QTest::addColumn<bool>("openErrors");
    // The error id stored for library "r1" afterwards (-1: none).
    QTest::addColumn<int>("stored");
    // A warning that must be logged (a pattern), or empty.
    QTest::addColumn<QString>("warning");

    const QString added = "Added \"a.txt\" and 2 more files.";
    const QString locked = "Failed to sync file docs/a.txt\nFile is locked by another user. "
                           "Update to this file is not uploaded.";
    const QString recycled = "Folder docs is moved to lumivar-recycle-bin folder since it "
                             "contains not-yet uploaded files.";
    const QString invalid = "Failed to sync \nFile path contains invalid characters. It is not "
                            "synced to this computer.";

    // Builds sync.error content for library "r1" named "Photos"; members is spliced into the
    // object. For example, error(",\"err_id\":6") gives
    // {"repo_id":"r1","repo_name":"Photos","err_id":6}.
    auto error = [](const char *members) {
        return QString("{\"repo_id\":\"r1\",\"repo_name\":\"Photos\"%1}").arg(members);
    };

    // clang-format off
    QTest::newRow("synchronized")
            << "sync.done" << "Photos\tr1\tc2\tc1\t" + added
            << "\"Photos\" is synchronized" << added << "r1" << "c2" << "c1" << false << -1 << "";
    // The sync.done content is five tab-separated fields: name, library id, commit id, previous
    // commit id and text. The name is quoted with its spaces kept, while the ids and the text are
    // trimmed.
    QTest::newRow("synchronized: the name keeps its spaces, the ids are trimmed")
            << "sync.done" << " Photos \t r1 \tc2 \t c1\t " + added + " "
            << "\" Photos \" is synchronized" << added << "r1" << "c2" << "c1" << false << -1 << "";
    // Same five-field layout as sync.done; only the title differs.
    QTest::newRow("files uploaded")
            << "sync.multipart_upload" << "Photos\tr1\tc2\tc1\t" + added
            << "Files uploaded to \"Photos\"" << added << "r1" << "c2" << "c1" << false << -1 << "";
    // Exactly five fields are required. Four or six drop the notification with a warning, and that
    // warning says sync.done even for an upload.
    QTest::newRow("synchronized with four fields")
            << "sync.done" << "Photos\tr1\tc2\tc1"
            << "" << "" << "" << "" << "" << false << -1 << "^Bad sync.done message format$";
    QTest::newRow("uploaded with six fields")
            << "sync.multipart_upload" << "Photos\tr1\tc2\tc1\tdesc\textra"
            << "" << "" << "" << "" << "" << false << -1 << "^Bad sync.done message format$";
    // Error id 2 gets a balloon whose text embeds the path, but no row is stored for r1, whereas
    // ids 30 and 6 are stored.
    QTest::newRow("error shown, not stored")
            << "sync.error" << error(",\"path\":\"docs/a.txt\",\"err_id\":2")
            << "Photos" << locked << "r1" << "" << "" << true << -1 << "";
    QTest::newRow("error shown and stored")
            << "sync.error" << error(",\"path\":\"docs\",\"err_id\":30")
            << "Photos" << recycled << "r1" << "" << "" << true << 30 << "";
    // Without a path the text is still built, leaving a blank where the path would go.
    QTest::newRow("error without path")
            << "sync.error" << error(",\"err_id\":6")
            << "Photos" << invalid << "r1" << "" << "" << true << 6 << "";
    // Id 40 is stored yet has no text, so it logs a warning and shows no balloon. Id 29 is neither
    // stored nor shown.
    QTest::newRow("error stored, no text")
            << "sync.error" << error(",\"path\":\"x\",\"err_id\":40")
            << "" << "" << "" << "" << "" << false << 40 << "^Unknown sync error id 40$";
    QTest::newRow("no error id known")
            << "sync.error" << error(",\"path\":\"x\",\"err_id\":29")
            << "" << "" << "" << "" << "" << false << -1 << "^Unknown sync error id 29$";
    // err_id must be a JSON integer. A missing value, the string "0" and 0.5 are all rejected as
    // malformed, and nothing is stored.
    QTest::newRow("error without err_id")
            << "sync.error" << error(",\"path\":\"x\"")
            << "" << "" << "" << "" << "" << false << -1 << "^Malformed sync.error notification";
    QTest::newRow("error with a text err_id")
            << "sync.error" << error(",\"path\":\"x\",\"err_id\":\"0\"")
            << "" << "" << "" << "" << "" << false << -1 << "^Malformed sync.error notification";
    QTest::newRow("error with a fraction err_id")
            << "sync.error" << error(",\"path\":\"x\",\"err_id\":0.5")
            << "" << "" << "" << "" << "" << false << -1 << "^Malformed sync.error notification";
    // Truncated JSON fails to parse; the warning pattern matches only its start.
    QTest::newRow("error that is no JSON")
            << "sync.error" << "{\"repo_id\":"
            << "" << "" << "" << "" << "" << false << -1 << "^Failed to parse json: ";
    // repo.removed content is just the library name. The balloon carries a fixed title rather than
    // that name, and no ids.
    QTest::newRow("library removed")
            << "repo.removed" << "Photos"
            << "Tindervale" << "Folder for library Photos is removed or moved. The library is unsynced."
            << "" << "" << "" << false << -1 << "";
    // Transfer reports and unknown types produce no balloon. Their empty warning column makes any
    // warning a failure.
    QTest::newRow("transfer")
            << "transfer" << "upload\t12 a.txt\n"
            << "" << "" << "" << "" << "" << false << -1 << "";
    QTest::newRow("unknown type")
            << "sync.other" << "x"
            << "" << "" << "" << "" << "" << false << -1 << "";
    // clang-format on
}

// Each notification type, taken from the daemon in one tick.
void MessagePollerTest::notifications()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, repoId);
    QFETCH(QString, commitId);
    QFETCH(QString, previousCommitId);
    QFETCH(bool, openErrors);
    QFETCH(int, stored);
    QFETCH(QString, warning);

    if (warning.isEmpty())
        QTest::failOnWarning(QRegularExpression(".*"));
    else
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    queueNotification(type.toStdString(), content.toStdString());
    poll();

    if (title.isEmpty()) {
        QCOMPARE(m_recorder.messages.size(), size_t(0));
    } else {
        QCOMPARE(m_recorder.messages.size(), size_t(1));
        // Title and message are compared first so that a failing row prints the differing texts,
        // since operator== yields only true or false.
        const TrayMessage expected{title,     message,  TrayMessage::Information,
                                   repoId,    commitId, previousCommitId,
                                   openErrors};
        const TrayMessage &shown = m_recorder.messages.front();
        QCOMPARE(shown.title, expected.title);
        QCOMPARE(shown.message, expected.message);
        QVERIFY(shown == expected);
    }
    // -1 means no row for r1. init() clears the store, so only this row's notification can have
    // stored the id.
    QCOMPARE(m_store.getRepoSyncError("r1"), stored);
    // Plain notifications never ask a question or send an answer to the daemon.
    QVERIFY(m_recorder.questions.isEmpty());
    QVERIFY(takeAnswers().isEmpty());
}

void MessagePollerTest::deleteConfirmation_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("userSaysYes");
    QTest::addColumn<QString>("question"); // "text | detail", empty: none asked
    QTest::addColumn<QString>("answer"); // what the daemon was told, empty: nothing
    QTest::addColumn<QString>("warning");

    const QString id = kCommit;
    auto object = [&id](const QString &deleted) {
        // Builds a confirmation whose library name is padded with spaces; the expected detail
        // shows it trimmed as "Photos".
        return QString("{\"repo_name\":\" Photos \",\"delete_files\":\"%1\",\"confirmation_id\":"
                       "\"%2\"}")
                .arg(deleted, id);
    };
    // The C++ escapes put \" and \n into the JSON, which decode to quotes and a newline. The
    // expected question text has no trailing newline.
    const QString deleted = "Deleted \\\"a.txt\\\" and 12 more files.\\n";
    const QString detail = "Do you want to delete files in library \"Photos\" ?";

    // clang-format off
    QTest::newRow("yes uploads the deletions")
            << object(deleted) << true
            << "Deleted \"a.txt\" and 12 more files. | " + detail << id + " resync=0" << "";
    // Yes is sent as resync=0 and no as resync=1, both tagged with the confirmation id.
    QTest::newRow("no keeps the files")
            << object(deleted) << false
            << "Deleted \"a.txt\" and 12 more files. | " + detail << id + " resync=1" << "";
    // Delete text in other wording leaves the main text empty but keeps the detail, and yes still
    // answers resync=0.
    QTest::newRow("other wording asks without a main text")
            << object("Removed everything") << true
            << " | " + detail << id + " resync=0" << "";
    // The truncated object still yields its id, so the daemon is answered resync=1 without any
    // question being asked, even though the user would say yes.
    QTest::newRow("cut short: answered do not delete")
            << "{\"repo_name\":\"Photos\",\"confirmation_id\":\"" + id + "\",\"delete_files\":\"Del"
            << true << "" << id + " resync=1" << "^Failed to parse json: ";
    // A top-level array carries no id, so nothing is asked and nothing is answered.
    QTest::newRow("not an object, no id to answer")
            << "[\"" + id + "\"]" << true << "" << "" << "^Malformed json string: ";
    QTest::newRow("object without id")
            << "{\"repo_name\":\"Photos\",\"delete_files\":\"x\"}" << true << "" << ""
            << "^Malformed delete confirmation, no confirmation_id";
    // clang-format on
}

// The question and the answer the daemon gets.
void MessagePollerTest::deleteConfirmation()
{
    QFETCH(QString, content);
    QFETCH(bool, userSaysYes);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(QString, warning);

    // Unlike notifications(), this test does not turn unexpected warnings into failures.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    m_recorder.answerYes = userSaysYes;
    queueNotification("sync.del_confirmation", content.toStdString());
    poll();

    // At most one question per confirmation, and none for the malformed rows.
    QCOMPARE(m_recorder.questions, question.isEmpty() ? QStringList() : QStringList{question});
    QCOMPARE(takeAnswers(), answer.isEmpty() ? QStringList() : QStringList{answer});
    // Delete confirmations never show a balloon.
    QVERIFY(m_recorder.messages.empty());
}

// Three notifications queued at once come out over three ticks, oldest
// first; an empty queue ends a tick quietly.
void MessagePollerTest::onePerTick()
{
    // repo.removed is used because its text embeds the content, so the order of the names can be
    // read back from the balloons.
    for (const char *name : {"One", "Two", "Three"})
        queueNotification("repo.removed", name);
    QTest::failOnWarning(QRegularExpression(".*"));
    // The fourth tick finds the queue empty; the count stays at 3 and no warning may be logged.
    for (size_t tick = 1; tick <= 4; ++tick) {
        poll();
        QCOMPARE(m_recorder.messages.size(), std::min(tick, size_t(3)));
    }
    QStringList texts;
    for (const TrayMessage &message : m_recorder.messages)
        texts << message.message.section(' ', 3, 3);
    QCOMPARE(texts, (QStringList{"One", "Two", "Three"}));
}

// While the daemon is down the poller makes no call; once the service
// answers again after the restart it polls every 1000 ms again, and a
// delete answer the dead daemon did not receive reaches the new one.
void MessagePollerTest::pausedWhileDaemonIsDown()
{
    // Its own manager, service and poller, so the daemon signals can be emitted by hand without
    // touching the shared ones.
    DaemonManager daemonManager;
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    std::unique_ptr<DaemonService> service = tvtest::connectedService(&daemonManager);
    QVERIFY(service);
    MessagePoller poller(service.get(), &m_store, &m_recorder);
    connect(&poller, &MessagePoller::trayMessageReady, this,
            [this](const TrayMessage &message) { m_recorder.messages.push_back(message); });
    // Started this time, unlike m_poller, so its timer drives the calls.
    poller.start();
    QVERIFY(poller.isPolling());
    // Waits up to 3 s for the timer's first call to reach the daemon.
    QTRY_VERIFY_WITH_TIMEOUT(notificationCalls() > 0, 3000);

    // Emitting the signal directly leaves m_daemon serving, so any call the poller still made
    // would be counted.
    emit daemonManager.daemonDead();
    QVERIFY(!poller.isPolling());
    const int calls = notificationCalls();
    m_recorder.answerYes = true;
    // A confirmation fed in by hand while the daemon is down: with answerYes set, the question is
    // asked, but the answer is held back.
    poller.processNotification(
            "sync.del_confirmation",
            QString("{\"repo_name\":\"Photos\",\"delete_files\":\"x\",\"confirmation_id\":\"%1\"}")
                    .arg(kCommit));
    // 1300 ms is longer than the 1000 ms interval, so a running timer would have made at least one
    // call.
    QTest::qWait(1300);
    QCOMPARE(notificationCalls(), calls);
    QCOMPARE(m_recorder.questions.size(), 1);
    QCOMPARE(takeAnswers(), QStringList());

    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    emit daemonManager.daemonRestarted();
    QTRY_VERIFY(poller.isPolling());
    QStringList answers;
    // takeAnswers clears on each try, so the answers are accumulated across retries. Exactly the
    // held answer must arrive, as resync=0.
    QTRY_VERIFY(!(answers += takeAnswers()).isEmpty());
    QCOMPARE(answers, QStringList{QString(kCommit) + " resync=0"});
    // Arrives with no manual tick, which proves the timer runs again.
    queueNotification("repo.removed", "Back");
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.messages.size(), size_t(1), 3000);
    QVERIFY(notificationCalls() > calls);
}

QTEST_GUILESS_MAIN(MessagePollerTest)
#include "test_message_poller.moc"
