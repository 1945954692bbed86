/*
 * A test server's library handed to the real daemon to sync, as the client
 * hands it: its id, name, token and server, the account's e-mail and the
 * folder to sync it into.
 *
 *     const QJsonObject repo = server.addRepo({{"owner", email}, {"name", "Docs"}});
 *     const RepoCloneOptions options
 *             = tvtest::serverCloneOptions(server, repo, "Docs", email, folder);
 *     QVERIFY(QTest::qWaitFor([&] { return tvtest::cloneTaken(rpc, options); }, 60000));
 */
#ifndef TV_CLIENT_TEST_SERVER_CLONE_OPTIONS_H
#define TV_CLIENT_TEST_SERVER_CLONE_OPTIONS_H

#include "clone-task.h"
#include "lumivar-rpc-client.h"
#include "repo-clone-options.h"
#include "test-server.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace tvtest {

// `repo` as addRepo returned it (its id and a sync token), named `name`,
// for the account `email`, into `folder`.
inline RepoCloneOptions serverCloneOptions(const TestServer &server, const QJsonObject &repo,
                                           const QString &name, const QString &email,
                                           const QString &folder)
{
    RepoCloneOptions options;
    options.repoId = repo["repo_id"].toString();
    options.repoVersion = 1;
    options.repoName = name;
    options.folder = folder;
    options.token = repo["token"].toString();
    options.email = email;
    QString base = server.url("/").toString();
    base.chop(1);
    options.moreInfo = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"server_url", base}}).toJson(QJsonDocument::Compact));
    return options;
}

// One look while waiting for the daemon to take a clone: true once it holds
// the library. Until its managers run, the daemon drops a clone without a
// word, so the clone is asked again whenever the daemon holds no task for
// it; `error` gets the text of a refusal.
inline bool cloneTaken(LumivarRpcClient &rpc, const RepoCloneOptions &options,
                       QString *error = nullptr)
{
    if (rpc.hasLocalRepo(options.repoId))
        return true;
    std::vector<CloneTask> tasks;
    rpc.getCloneTasks(&tasks);
    if (std::none_of(tasks.begin(), tasks.end(),
                     [&](const CloneTask &task) { return task.repoId == options.repoId; }))
        rpc.cloneRepo(options, error);
    return false;
}

} // namespace tvtest

#endif
