// The download-library dialog of the real client while its daemon is
// stopped, for a library whose folder exists already (so that the dialog
// asks the daemon whether another library syncs there): OK leaves the GUI
// thread within 100 ms and shows the checking stage (inputs disabled,
// Cancel working); left alone, the check fails with the daemon's failure
// text once its time limit passed. Once the daemon runs again, OK hands
// the library to the daemon and its download task appears.
#include "client-services.h"
#include "configurator.h"
#include "daemon-service.h"
#include "download-repo-dialog.h"
#include "frozen-client-fixture.h"
#include "lumivar-rpc-client.h"
#include "main-window-builder.h"
#include "main-window.h"
#include "modal-runner.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

class FrozenDownloadDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void checkingStageAnswersAndCancels();

private:
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenDownloadDialogTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenDownloadDialogTest::cleanup()
{
    m_client.reset();
}

void FrozenDownloadDialogTest::checkingStageAnswersAndCancels()
{
    const QString repoId
            = m_client->server()
                      .addRepo({{"owner", "frozen@example.com"},
                                {"name", "Music"},
                                {"tree", QJsonObject{{"files",
                                                      QJsonObject{{"a.txt", "aGk="}}}}}})["repo_id"]
                      .toString();
    MainWindow *window = m_client->mainWindow();
    window->show();
    const ServerRepo music = m_client->listedLibrary("Music");
    QCOMPARE(music.id, repoId);
    // The library's folder is there already: the dialog asks the daemon
    // whether it is another library's.
    const QString base = m_client->services().configurator()->worktreeDir();
    QVERIFY(QDir(base).mkpath("Music"));
    const DownloadRepoCollaborators *with = m_client->services().builder()->downloads();
    QVERIFY(with);

    QVERIFY(m_client->stopDaemon());
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });
    {
        DownloadRepoDialog dialog(m_client->account(), music, QString(), *with, window);
        dialog.show();
        QVERIFY(m_client->expectResponsive([&] { dialog.okButton()->click(); }));
        QVERIFY2(!dialog.okButton()->isEnabled(), qPrintable(m_client->boxes().join("\n")));
        QVERIFY(!dialog.chooseButton()->isEnabled());
        QVERIFY(dialog.cancelButton()->isEnabled());
        QVERIFY(m_client->expectResponsive([&] { dialog.cancelButton()->click(); }));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    {
        DownloadRepoDialog dialog(m_client->account(), music, QString(), *with, window);
        dialog.show();
        QVERIFY(m_client->expectResponsive([&] { dialog.okButton()->click(); }));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->boxes().size(), 1, 15000);
        // Not running, or busy: queued behind a call still within its limit.
        QVERIFY2(m_client->boxes().at(0).contains(DaemonService::notRunningText())
                         || m_client->boxes().at(0).contains(DaemonService::timedOutText()),
                 qPrintable(m_client->boxes().at(0)));
        QVERIFY(dialog.okButton()->isEnabled());
        QVERIFY(dialog.isVisible());
    }

    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());
    // Running again: once the client saw the daemon answer, the library is
    // merged into the folder and the daemon takes it.
    QStringList boxes;
    setModalRunner([&boxes](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (box && box->text().contains("already exists")) {
            for (QAbstractButton *button : box->buttons())
                if (button->text() == "Yes")
                    button->click();
            return box->result();
        }
        if (box)
            boxes.append(box->text());
        dialog->reject();
        return dialog->result();
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_client->services().daemonService()->isAnswering(), 15000);
    DownloadRepoDialog dialog(m_client->account(), music, QString(), *with, window);
    dialog.show();
    dialog.okButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible() || dialog.okButton()->isEnabled(), 15000);
    QVERIFY2(dialog.result() == QDialog::Accepted, qPrintable(boxes.join("\n")));
    LumivarRpcClient rpc;
    QVERIFY(rpc.tryConnectDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::vector<CloneTask> tasks;
                rpc.getCloneTasks(&tasks);
                return rpc.hasLocalRepo(repoId)
                       || std::any_of(tasks.begin(), tasks.end(),
                                      [&](const CloneTask &task) { return task.repoId == repoId; });
            }(),
            15000);
}

QTEST_MAIN(FrozenDownloadDialogTest)
#include "test_frozen_download_dialog.moc"
