// The details of an activity whose commit the daemon made: a library is
// cloned by the built daemon from the test server, a file is added, one
// deleted, one modified and one renamed in its folder; once the daemon has
// uploaded the commit, the activity opened from the tab lists each change
// with its kind.
#include "activities-fixture.h"
#include "activities-tab.h"
#include "clone-task.h"
#include "event-details-dialog.h"
#include "event-details-model.h"
#include "events-list-model.h"
#include "events-list-view.h"
#include "lumivar-rpc-client.h"
#include "repo-clone-options.h"
#include "server-clone-options.h"
#include "test-daemon.h"

#include <QDir>

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <algorithm>

namespace {

// The daemon's log, for a failure message.
QByteArray daemonLog(const tvtest::TestDaemon &daemon)
{
    QFile log(QDir(daemon.configDir()).filePath("logs/tindervale.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(3000) : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class ActivityDetailsE2ETest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_f.start()); }
    void cleanupTestCase() { m_f.stop(); }
    void detailsOfADaemonCommit();

private:
    ActivitiesFixture m_f;
};

void ActivityDetailsE2ETest::detailsOfADaemonCommit()
{
    QVERIFY(m_f.signIn());
    const QJsonObject files{{"keep.txt", "a2VlcA=="},
                            {"gone.txt", "Z29uZQ=="},
                            {"edit.txt", "b2xk"},
                            {"old.txt", "bW92aW5nIGNvbnRlbnQ="}};
    const QJsonObject made = m_f.server().addRepo(
            {{"owner", m_f.email}, {"name", "Lib"}, {"tree", QJsonObject{{"files", files}}}});
    const QString repoId = made["repo_id"].toString();
    QVERIFY(!repoId.isEmpty());

    tvtest::TestDaemon daemon;
    QVERIFY(daemon.start());
    LumivarRpcClient rpc;
    QVERIFY(rpc.tryConnectDaemon());
    const QString worktree = QDir(daemon.worktreeDir()).filePath("Lib");
    const RepoCloneOptions options
            = tvtest::serverCloneOptions(m_f.server(), made, "Lib", m_f.email, worktree);
    // Until its managers run the daemon turns clones away (without an
    // error): ask again while it holds neither the task nor the library.
    QString error;
    auto cloned = [&] {
        return tvtest::cloneTaken(rpc, options, &error)
               && QFile::exists(QDir(worktree).filePath("old.txt"));
    };
    QVERIFY2(QTest::qWaitFor(cloned, 120000),
             (error.toUtf8() + "\n" + daemonLog(daemon)).constData());
    const QString before = m_f.server()
                                   .control("GET", "/_test/repos/" + repoId + "/tree")
                                   .toObject()["head_commit_id"]
                                   .toString();

    // One change of each kind, made together so that one commit holds them.
    const QDir dir(worktree);
    QVERIFY(writeFile(dir.filePath("new.txt"), "new"));
    QVERIFY(QFile::remove(dir.filePath("gone.txt")));
    QVERIFY(writeFile(dir.filePath("edit.txt"), "changed content"));
    QVERIFY(QFile::rename(dir.filePath("old.txt"), dir.filePath("renamed.txt")));

    QString head;
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QJsonObject tree
                                 = m_f.server()
                                           .control("GET", "/_test/repos/" + repoId + "/tree")
                                           .toObject();
                         const QJsonObject now = tree["files"].toObject();
                         head = tree["head_commit_id"].toString();
                         return head != before && now.contains("new.txt")
                                && now.contains("renamed.txt") && !now.contains("gone.txt")
                                && !now.contains("old.txt") && now["edit.txt"].toString() != "b2xk";
                     },
                     120000),
             daemonLog(daemon).constData());

    // The activity of that commit, opened from the tab.
    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == ActivitiesTab::EventsPage; }, 15000));
    QModelIndex activity;
    for (int row = 0; row < tab.listModel()->rowCount(); ++row) {
        const QModelIndex index = tab.listModel()->index(row, 0);
        const LumvEvent *e = tab.listModel()->eventAt(index);
        if (e && e->commitId == head)
            activity = index;
    }
    QVERIFY(activity.isValid());
    qRegisterMetaType<QDialog *>();
    QSignalSpy opened(&tab, &ActivitiesTab::detailsDialogOpened);
    tab.listView()->onItemDoubleClicked(activity);
    QCOMPARE(opened.count(), 1);
    auto *dialog = qobject_cast<EventDetailsDialog *>(opened.at(0).at(0).value<QDialog *>());
    QVERIFY(dialog);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(QTest::qWaitFor([&] { return dialog->currentPage() == EventDetailsDialog::ListPage; },
                            15000));

    QStringList rows;
    EventDetailsListModel *model = dialog->listModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        EventDetailsFileItem *item = model->fileItemAt(model->index(row, 0));
        rows.append(QString::number(item->kind()) + ":" + item->oldPath()
                    + (item->oldPath().isEmpty() ? "" : ">") + item->path());
    }
    QCOMPARE(rows.join(' '), QString("0:new.txt 1:gone.txt 2:edit.txt 3:old.txt>renamed.txt"));
    dialog->close();
    daemon.stop();
}

QTEST_MAIN(ActivityDetailsE2ETest)
#include "test_activity_details_e2e.moc"
