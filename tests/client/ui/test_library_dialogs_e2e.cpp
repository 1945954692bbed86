// The download-library and download tasks dialogs against the built daemon
// and the test server: a library handed over by the dialog syncs into a new
// folder; the tasks list shows it done, refuses to remove a task that still
// runs (the daemon's message in a box), cancels it, removes it, and "Clear"
// removes the finished one, which empties the list.
#include "clone-task.h"
#include "clone-tasks-dialog.h"
#include "clone-tasks-model.h"
#include "clone-tasks-view.h"
#include "download-repo-dialog.h"
#include "library-dialog-fakes.h"
#include "lumivar-rpc-client.h"
#include "modal-runner.h"
#include "repo-clone-options.h"
#include "server-clone-options.h"
#include "service-connection.h"
#include "test-daemon.h"
#include "test-server.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTest>

namespace {

QByteArray daemonLog(const tvtest::TestDaemon &daemon)
{
    QFile log(QDir(daemon.configDir()).filePath("logs/tindervale.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(3000) : QByteArray();
}

int rowOf(CloneTasksTableModel *model, const QString &repoId)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->taskAt(row).repoId == repoId)
            return row;
    }
    return -1;
}

QString stateOf(CloneTasksTableModel *model, const QString &repoId)
{
    const int row = rowOf(model, repoId);
    return row < 0 ? QString() : model->taskAt(row).state;
}

} // namespace

class LibraryDialogsE2ETest : public QObject
{
    Q_OBJECT

private slots:
    void downloadThenManageTheTasks();
};

void LibraryDialogsE2ETest::downloadThenManageTheTasks()
{
    tvtest::TestServer server;
    QVERIFY(server.start());
    const QString email = "ann@example.test";
    const Account account(server.url("/"), email, server.addUser(email)["api_token"].toString());
    const QJsonObject docs = server.addRepo(
            {{"owner", email},
             {"name", "Docs"},
             {"tree", QJsonObject{{"files", QJsonObject{{"a.txt", "YWxwaGE="}}}}}});
    const QJsonObject slow = server.addRepo({{"owner", email}, {"name", "Slow"}});

    tvtest::TestDaemon daemon;
    QVERIFY(daemon.start());
    LumivarRpcClient rpc;
    QVERIFY(rpc.tryConnectDaemon());
    std::unique_ptr<DaemonService> service = tvtest::connectedService();
    QVERIFY(service);

    QStringList boxes;
    recordBoxes(&boxes);
    auto resetRunner = qScopeGuard([] { setModalRunner(nullptr); });

    // The dialog hands "Docs" to the daemon, into a new folder of the base
    // folder. Until its managers run the daemon turns tasks away: OK again.
    DownloadRepoCollaborators with;
    with.daemon = service.get();
    with.baseFolder = daemon.worktreeDir();
    ServerRepo repo;
    repo.id = docs["repo_id"].toString();
    repo.name = "Docs";
    DownloadRepoDialog dialog(account, repo, QString(), with);
    QVERIFY(QDir().mkpath(with.baseFolder));
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (dialog.result() == QDialog::Accepted)
                             return true;
                         if (dialog.okButton()->isEnabled()) {
                             boxes.clear();
                             dialog.okButton()->click();
                         }
                         return false;
                     },
                     60000),
             qPrintable(boxes.join('\n')));
    const QString worktree = QDir(with.baseFolder).filePath("Docs");
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return rpc.hasLocalRepo(repo.id)
                                && QFile::exists(QDir(worktree).filePath("a.txt"));
                     },
                     120000),
             daemonLog(daemon).constData());

    // The tasks list: "Docs" is done.
    CloneTasksDialog tasks(service.get());
    CloneTasksTableModel *model = tasks.model();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(model, repo.id), QString("done"), 10000);
    QCOMPARE(tasks.stack()->currentIndex(), 1);
    QCOMPARE(model->index(rowOf(model, repo.id), 1).data().toString(), worktree);

    // "Slow" waits for its server check: removing it is refused. Every
    // version check is held, not only the next: the syncing "Docs" asks
    // too, and could take a one-time fault first.
    server.addFault({{"path", "protocol-version$"}, {"delay", 20}, {"count", -1}});
    const QString slowId = slow["repo_id"].toString();
    const RepoCloneOptions options = tvtest::serverCloneOptions(
            server, slow, "Slow", email, QDir(with.baseFolder).filePath("Slow"));
    QString error;
    QVERIFY2(rpc.cloneRepo(options, &error) == 0, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(model, slowId) >= 0, 10000);
    const QString running = stateOf(model, slowId);
    QVERIFY2(running == "init" || running == "check server", qPrintable(running));
    boxes.clear();
    model->removeTask(slowId);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 5000);
    QCOMPARE(boxes[0], QString("Failed to remove this task:\n\n The download task is still "
                               "running; cancel it first"));

    // Cancelled (the menu offers it only before and after the server
    // check, so here directly), then removed through its menu.
    CloneTasksTableView *view = tasks.view();
    model->cancelTask(slowId);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(model, slowId), QString("canceled"), 30000);
    QVERIFY(view->prepareMenu(rowOf(model, slowId)));
    QVERIFY(view->removeAction()->isVisible());
    boxes.clear();
    view->removeAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(model, slowId), -1, 5000);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    server.clearFaults();

    // "Clear" removes the finished "Docs"; the list is empty, the library
    // still syncs.
    tasks.clearButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 0, 5000);
    QCOMPARE(tasks.stack()->currentIndex(), 0);
    QVERIFY(boxes.isEmpty());
    QVERIFY(rpc.hasLocalRepo(repo.id));
}

QTEST_MAIN(LibraryDialogsE2ETest)
#include "test_library_dialogs_e2e.moc"
