// The daemon's notifications all the way to the user, over the daemon
// service and a daemon in the test process: the poller hands them to the shell's presenter, which
// queues balloons on the tray (recorded with a test clock) and asks the delete question in the
// client's message box (answered by the modal runner).
#include "tray-fakes.h"

#include "application-context.h"
#include "lumivar-tray-icon.h"
#include "message-boxes.h"
#include "message-poller.h"
#include "modal-runner.h"
#include "sync-error-store.h"
#include "tray-notification-presenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

class Context : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    QString dir;
};

const char kCommit[] = "0123456789abcdef0123456789abcdef01234567";

} // namespace

class TrayNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void balloonsFiveSecondsApart();
    void deleteQuestion_data();
    void deleteQuestion();

private:
    TrayDaemon m_daemon;
    FakeTrayHost m_host;
    QTemporaryDir m_dir;
    Context m_context;
    SyncErrorStore m_store;
    std::unique_ptr<LumivarTrayIcon> m_tray;
    std::unique_ptr<TrayNotificationPresenter> m_presenter;
    std::unique_ptr<MessagePoller> m_poller;
    // One tick, waited for until the notification has been handled and the
    // daemon has received an answer it sent.
    void poll()
    {
        m_poller->checkNotification();
        QTRY_VERIFY(!m_poller->daemonBusy());
        QCoreApplication::sendPostedEvents();
        QVERIFY(tvtest::answeredSoFar(*m_daemon.service()));
    }
    qint64 m_now = 0;
    QStringList m_balloons;
};

void TrayNotificationsTest::initTestCase()
{
    QVERIFY(m_daemon.started());
    m_context.dir = m_dir.path();
    setApplicationContext(&m_context);

    // As the application controller does once the daemon is ready: the tray
    // first, then the sync-error store and the poller.
    m_tray = std::make_unique<LumivarTrayIcon>(&m_host, m_daemon.service());
    m_tray->setClock([this] { return m_now; });
    m_tray->setBalloonDisplay([this](const TrayMessage &message, int) {
        m_balloons << QString::number(m_now) + " " + message.title;
    });
    m_tray->start();
    QVERIFY(m_store.start());
    m_presenter = std::make_unique<TrayNotificationPresenter>();

    // Not started: the test ticks by hand.
    m_poller = std::make_unique<MessagePoller>(m_daemon.service(), &m_store, m_presenter.get());
    connect(m_poller.get(), &MessagePoller::trayMessageReady, m_tray.get(),
            qOverload<const TrayMessage &>(&LumivarTrayIcon::showMessage));
}

void TrayNotificationsTest::cleanupTestCase()
{
    m_poller.reset();
    m_presenter.reset();
    m_tray.reset();
    setApplicationContext(nullptr);
    setModalRunner(nullptr);
    setAdvancedSettingsOpener(nullptr);
}

void TrayNotificationsTest::init()
{
    m_daemon.reset();
    m_balloons.clear();
}

// Three notifications, one taken per tick of the poller, reach the screen
// 5000 ms apart, oldest first; the tray's own tick runs after the poller's,
// each second.
void TrayNotificationsTest::balloonsFiveSecondsApart()
{
    const QString error = "{\"repo_id\":\"repo-1\",\"repo_name\":\"Photos\",\"path\":\"a.txt\","
                          "\"err_id\":2}";
    m_daemon.tables().set([&](tvtest::DaemonTables::State &s) {
        s.notifications = {{"sync.done", "Photos\trepo-1\tc2\tc1\tAdded \"a.txt\"."},
                           {"sync.error", error},
                           {"repo.removed", "Old"}};
    });
    const qint64 start = 50'000;
    for (qint64 second = 0; second <= 12; ++second) {
        m_now = start + second * 1000;
        poll();
        m_tray->checkTrayIconMessageQueue();
    }
    QCOMPARE(m_balloons,
             (QStringList{"50000 \"Photos\" is synchronized", "55000 Photos", "60000 Tindervale"}));
    QVERIFY(m_daemon.tables().get().notifications.empty());
    QCOMPARE(m_tray->queuedMessageCount(), 0);
}

void TrayNotificationsTest::deleteQuestion_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("resync");
    QTest::addColumn<int>("settingsOpened");
    QTest::newRow("yes uploads the deletions") << "Yes" << 0 << 0;
    QTest::newRow("no downloads the library again") << "No" << 1 << 0;
    QTest::newRow("settings: no, and the advanced settings") << "Settings" << 1 << 1;
}

// The question in the client's box, and the daemon's answer.
void TrayNotificationsTest::deleteQuestion()
{
    QFETCH(QString, button);
    QFETCH(int, resync);
    QFETCH(int, settingsOpened);

    int opened = 0;
    setAdvancedSettingsOpener([&opened] { ++opened; });
    QStringList asked;
    setModalRunner([&](QDialog *dialog) {
        auto *box = static_cast<QMessageBox *>(dialog);
        asked << box->text() << box->informativeText();
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == button)
                candidate->click();
        return dialog->result();
    });
    const QString content = QStringLiteral("{\"repo_name\":\"Photos\",\"delete_files\":\"Deleted "
                                           "\\\"a.txt\\\" and 41 more files.\\n\","
                                           "\"confirmation_id\":\"")
                            + kCommit + "\"}";
    m_daemon.tables().set([&](tvtest::DaemonTables::State &s) {
        s.notifications = {{"sync.del_confirmation", content}};
    });

    poll();

    QCOMPARE(asked, (QStringList{"Deleted \"a.txt\" and 41 more files.",
                                 "Do you want to delete files in library \"Photos\" ?"}));
    QStringList answers;
    for (const tvtest::DaemonTables::Call &call : m_daemon.tables().callLog())
        if (call.function == "lumivar_add_del_confirmation")
            answers << call.args.join(' ');
    QCOMPARE(answers, QStringList{QString(kCommit) + ' ' + QString::number(resync)});
    QCOMPARE(opened, settingsOpened);
    QVERIFY(m_balloons.isEmpty());
}

QTEST_MAIN(TrayNotificationsTest)
#include "test_tray_notifications.moc"
