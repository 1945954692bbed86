// The settings dialog (each tab, the proxy fields filled), the
// default-library dialog (offer, download under way, done, an old server),
// the server status dialog (no server, reachable and unreachable hosts)
// and the uninstall question, shown in a real X server for someone to look
// at.
#include "account-fakes.h"
#include "init-virtual-drive-dialog.h"
#include "screenshot.h"
#include "server-status-dialog.h"
#include "server-status-service.h"
#include "settings-dialog.h"
#include "settings-manager.h"
#include "table-daemon-service.h"
#include "test-server.h"
#include "uninstall-helper-dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// The same repository id is entered in the daemon's tables as a synced library and, in
// defaultLibrary, given to the server as a user's default library, so that dialog can reach its
// finished state.
const char kSyncedRepo[] = "0a6c3f58-1d1b-4a55-9b1e-5a7c2e9d0f11";

} // namespace

// Each case builds a real dialog on the test server and the table-backed daemon service, brings it
// to one state and saves a screenshot of it; a case fails only when a state is not reached or a
// shot cannot be saved.
class DialogScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settingsTabs();
    void defaultLibrary();
    void serverStatus();
    void uninstallQuestion();

private:
    // A dialog for a new user whose default library is `repoId` (none when
    // empty), shown, after "Yes" when `start`.
    std::unique_ptr<InitVirtualDriveDialog> defaultLibraryDialog(const QString &repoId, bool start);
    // True when saveScreenshot gave back a non-null result for the widget under the case name.
    bool shoot(QWidget *widget, const QString &caseName)
    {
        return !tvtest::saveScreenshot(widget, caseName).isNull();
    }

    tvtest::TestServer m_server;
    // The daemon's tables: "My Library" synced, downloads taken.
    std::unique_ptr<tvtest::TableDaemonService> m_daemon;
    StoreEnvironment m_env;
    int m_users = 0;
};

// The server and the daemon come up before the store is installed and opened; serverStatus later
// saves accounts into that store.
void DialogScreenshotsTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_daemon = std::make_unique<tvtest::TableDaemonService>();
    QVERIFY(m_daemon->connected());
    m_daemon->tables.addLibrary({kSyncedRepo, "My Library", "/home/ann/Tindervale/My Library"});
    m_env.install();
    QVERIFY(m_env.openStore());
}

// Closed in the reverse order of initTestCase: the store before its environment is uninstalled,
// the daemon last.
void DialogScreenshotsTest::cleanupTestCase()
{
    m_env.closeStore();
    m_env.uninstall();
    m_daemon.reset();
}

void DialogScreenshotsTest::settingsTabs()
{
    SettingsManager settings;
    SettingsDialog dialog(&settings);
    QVERIFY(shoot(&dialog, "settings-basic"));
    dialog.setCurrentTab(SettingsDialog::AdvancedTab);
    QVERIFY(shoot(&dialog, "settings-advanced"));
    dialog.setCurrentTab(SettingsDialog::LanguageTab);
    QVERIFY(shoot(&dialog, "settings-language"));
    dialog.setCurrentTab(SettingsDialog::NetworkTab);
    QVERIFY(shoot(&dialog, "settings-network-none"));
    // Index 1 of the proxy method box is chosen before the host, port and credentials are filled
    // in, so the last shot shows the filled fields.
    dialog.findChild<QComboBox *>("mProxyMethodComboBox")->setCurrentIndex(1);
    dialog.findChild<QLineEdit *>("mProxyHost")->setText("proxy.example.org");
    dialog.findChild<QSpinBox *>("mProxyPort")->setValue(3128);
    dialog.findChild<QCheckBox *>("mProxyRequirePassword")->setChecked(true);
    dialog.findChild<QLineEdit *>("mProxyUsername")->setText("ann");
    dialog.findChild<QLineEdit *>("mProxyPassword")->setText("secret");
    QVERIFY(shoot(&dialog, "settings-network-http"));
}

std::unique_ptr<InitVirtualDriveDialog>
DialogScreenshotsTest::defaultLibraryDialog(const QString &repoId, bool start)
{
    const QString email = QStringLiteral("shot%1@x.test").arg(++m_users);
    QJsonObject fields;
    // The server's user gets a default_repo field only when an id is given; an empty id leaves the
    // field out.
    if (!repoId.isEmpty())
        fields["default_repo"] = repoId;
    const QString token = m_server.addUser(email, fields)["api_token"].toString();
    auto dialog = std::make_unique<InitVirtualDriveDialog>(Account(m_server.url(), email, token),
                                                           m_daemon->service(),
                                                           QStringLiteral("/home/ann/Tindervale"));
    dialog->show();
    // Pressing Yes starts the work before the dialog is returned; callers then poll its status
    // text.
    if (start)
        dialog->findChild<QPushButton *>("mYesBtn")->click();
    return dialog;
}

void DialogScreenshotsTest::defaultLibrary()
{
    auto label = [](InitVirtualDriveDialog *dialog) {
        return dialog->findChild<QLabel *>("mStatusText")->text();
    };

    auto offer = defaultLibraryDialog(QString(), false);
    QVERIFY(shoot(offer.get(), "default-library-offer"));

    auto downloading = defaultLibraryDialog(QString(), true);
    // QTRY_COMPARE polls until the label shows this text, so the shot catches the download while
    // it is under way.
    QTRY_COMPARE(label(downloading.get()), "Downloading default library...");
    QVERIFY(shoot(downloading.get(), "default-library-downloading"));

    const QString synced = m_server.addRepo({{"owner", "owner@x.test"},
                                             {"repo_id", kSyncedRepo},
                                             {"name", "My Library"},
                                             {"tree", QJsonObject()}})["repo_id"]
                                   .toString();
    auto done = defaultLibraryDialog(synced, true);
    QTRY_VERIFY(label(done.get()).startsWith("The default library has been downloaded."));
    QVERIFY(shoot(done.get(), "default-library-done"));

    // A 404 on the default-repo path is what makes the dialog ask for a newer server; the fault is
    // cleared at the end so later dialogs get normal answers.
    m_server.addFault({{"path", "^/api2/default-repo/$"}, {"status", 404}});
    auto oldServer = defaultLibraryDialog(QString(), true);
    QTRY_VERIFY(label(oldServer.get()).contains("2.1 or higher"));
    QVERIFY(shoot(oldServer.get(), "default-library-old-server"));
    m_server.clearFaults();
}

void DialogScreenshotsTest::serverStatus()
{
    {
        // No account yet: no server.
        ServerStatusService service(m_env.store.get());
        service.start();
        ServerStatusDialog dialog(&service);
        QVERIFY(shoot(&dialog, "server-status-empty"));
    }
    m_env.store->saveAccount(Account(m_server.url(), "ann@x.test", "t1"));
    // The second account points at a closed port, giving one unreachable host beside the reachable
    // one.
    m_env.store->saveAccount(Account(QUrl(QString("http://localhost:%1").arg(tvtest::closedPort())),
                                     "bob@x.test", "t2"));
    ServerStatusService service(m_env.store.get());
    service.start();
    // Two status changes, one for each saved account, are awaited for up to 15 s before the dialog
    // is shot.
    QSignalSpy pinged(&service, &ServerStatusService::serverStatusChanged);
    QTRY_COMPARE_WITH_TIMEOUT(pinged.size(), 2, 15000);
    ServerStatusDialog dialog(&service);
    QVERIFY(shoot(&dialog, "server-status"));
}

void DialogScreenshotsTest::uninstallQuestion()
{
    UninstallHelperDialog dialog;
    QVERIFY(shoot(&dialog, "uninstall"));
    // Sized to the question: all of its text shows, with no wide empty
    // margins around it.
    auto *text = dialog.findChild<QLabel *>("mText");
    // The label is at least as tall as its text needs at its width, so no line is cut off.
    QVERIFY(text->height() >= text->heightForWidth(text->width()));
    // A margin of 16 px over the size hint is allowed before the dialog counts as too tall.
    QVERIFY2(dialog.height() <= dialog.sizeHint().height() + 16,
             qPrintable(QStringLiteral("%1 px high").arg(dialog.height())));
    QVERIFY(dialog.width() <= 480);
}

// QTEST_MAIN rather than the GUI-less form, because the dialogs need a GUI application.
QTEST_MAIN(DialogScreenshotsTest)
#include "test_dialog_screenshots.moc"
