// The desktop client's upload of a file (one multipart post over the web
// API's upload link) makes a commit that a daemon syncing the library
// downloads into its worktree.
#include "e2e_fixture.h"
#include "file-upload-task.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tvtest;

namespace {

// Runs `task` to its end in an event loop; its success.
bool runToEnd (FileNetworkTask *task, int limitMs)
{
    // The loop ends when the task emits finished or when the timer fires after limitMs, whichever
    // comes first; on time-out `success` keeps its false, so a task that never finishes counts as
    // a failed upload.
    QEventLoop loop;
    bool success = false;
    QObject::connect (task, &FileNetworkTask::finished, &loop, [&] (bool ok) {
        success = ok;
        loop.quit ();
    });
    QTimer::singleShot (limitMs, &loop, &QEventLoop::quit);
    task->start ();
    loop.exec ();
    return success;
}

} // namespace

TEST (ClientUpload, UploadedFileReachesASyncingDaemon)
{
    E2EServer server;
    ASSERT_TRUE (server.start ());
    E2ELibrary lib = server.add_library ("Uploads", {{"a.txt", "alpha\n"}, {"docs/b.txt", "b\n"}});
    ASSERT_FALSE (lib.id.empty ());
    SyncDaemon daemon ("uploads");
    ASSERT_TRUE (daemon.start ());
    ASSERT_TRUE (daemon.clone (lib, server.url ()));
    ASSERT_TRUE (daemon.wait_cloned (lib, 60000)) << daemon.log_tail ();

    // The client signs in with the owner's API token, read from the test server's control
    // endpoint; the daemons are not involved in this upload.
    json_t *user = server.server ().control ("GET", "/_test/users/" E2E_OWNER);
    ASSERT_NE (user, nullptr);
    const QString token =
        QString::fromUtf8 (json_string_value (json_object_get (user, "api_token")));
    json_decref (user);

    int argc = 1;
    char name[] = "e2e-client-upload-tests";
    char *argv[] = {name, nullptr};
    // Qt's event loop, used by runToEnd, needs an application object, which is made only after the
    // daemon has cloned.
    QCoreApplication app (argc, argv);
    QTemporaryDir local;
    const QByteArray content = "uploaded by the client\n";
    {
        QFile file (local.filePath ("report.txt"));
        ASSERT_TRUE (file.open (QIODevice::WriteOnly));
        file.write (content);
    }
    const Account account (QUrl (QString::fromStdString (server.url ()) + "/"), E2E_OWNER, token);
    auto *task =
        new FileUploadTask (account, QString::fromStdString (lib.id), "/docs",
                            local.filePath ("report.txt"), QString (), "report.txt", true, true);
    // The test deletes the task itself after it has read the task's error text and oid.
    task->setAutoDelete (false);
    ASSERT_TRUE (runToEnd (task, 30000)) << task->errorString ().toStdString ();
    // 40 is the length of the hex ids that the sync protocol uses for commits and blocks.
    EXPECT_EQ (task->oid ().size (), 40);
    delete task;

    std::string why;
    // The upload changed only the server, so reaching convergence means the daemon downloaded the
    // client's commit.
    EXPECT_TRUE (wait_converged (server, lib, {&daemon}, 60000, 1000, &why)) << why;
    const Tree local_tree = read_worktree (daemon.worktree (lib));
    // The file lands in "docs" because the task uploaded it into "/docs" of the library.
    ASSERT_EQ (local_tree.files.count ("docs/report.txt"), 1u);
    EXPECT_EQ (local_tree.files.at ("docs/report.txt"), content.toStdString ());
}
