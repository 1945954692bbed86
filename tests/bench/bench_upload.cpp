// The client's upload of one file against the test server (tests/server) on
// the loopback: one file of N MiB (default 96: under the chunk threshold, so
// both sides send one multipart post) of seeded bytes through the upload
// task (ReliablePostFileTask, its post on the transfer thread), against curl
// posting the same file to an upload link of its own. The server's work
// (reading the body, storing the file as a commit) is in both figures. The
// ratio is curl's time over the client's (throughput); each is timed three
// times, interleaved, best kept.
//
//   bench-upload [--mib N] [--dir D]
//
// Needs TV_PYTHON3 and TV_TEST_SOURCE_DIR in the environment (scripts/bench
// sets them).
#include "bench_client.h"
#include "file-operation-requests.h"
#include "reliable-post-file-task.h"
#include "test-server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <stdio.h>
#include <string.h>

using namespace tvbench;

namespace {

QString uploadLink (const Account &account, const QString &repoId)
{
    GetFileUploadLinkRequest request (account, repoId, "/", true);
    return requestLink (request);
}

// Seconds for the client's upload of `source` as `name`; -1 on failure.
double clientUpload (const Account &account, const QString &repoId, const QString &source,
                     const QString &name)
{
    const QString link = uploadLink (account, repoId);
    if (link.isEmpty ())
        return -1;
    return timeTask (
        new ReliablePostFileTask (account, repoId, QUrl (link), "/", source, name, true, false));
}

double curlUpload (const Account &account, const QString &repoId, const QString &source,
                   const QString &name)
{
    const QString link = uploadLink (account, repoId);
    if (link.isEmpty ())
        return -1;
    const double t0 = now ();
    if (run ("curl -sf -o /dev/null -F parent_dir=/ -F 'file=@" + source.toStdString () +
             ";filename=" + name.toStdString () + ";type=application/octet-stream' '" +
             link.toStdString () + "'") < 0)
        return -1;
    return now () - t0;
}

// The server keeps files in memory: each is dropped once it was timed.
bool removeOnServer (tvtest::TestServer &server, const QString &repoId, const QString &name)
{
    int status = 0;
    server.control ("POST", "/_test/repos/" + repoId + "/change",
                    QJsonObject{{"ops", QJsonArray{QJsonObject{{"op", "delete"}, {"path", name}}}}},
                    &status);
    return status == 200;
}

} // namespace

int main (int argc, char **argv)
{
    const ClientBenchArgs args = parseClientBenchArgs (argc, argv, 96, "bench-upload");
    QCoreApplication app (argc, argv);
    ClientBench setup;
    if (!setup.start (args, 7))
        return 1;
    tvtest::TestServer &server = setup.bench.server;
    const Account &account = setup.bench.account;
    const QString &repoId = setup.bench.repoId;

    bool gone = true;
    const int ret = runClientRounds (
        fmt ("upload-%zu-MiB", args.mib).c_str (), args.mib, "curl posting the same file",
        [&] {
            const double c = clientUpload (account, repoId, setup.source, "client.bin");
            gone = removeOnServer (server, repoId, "client.bin");
            return c;
        },
        [&] {
            const double r = curlUpload (account, repoId, setup.source, "curl.bin");
            gone = removeOnServer (server, repoId, "curl.bin") && gone;
            return r;
        },
        [&] { return gone; }, "an upload failed");
    remove_tree (args.dir);
    return ret;
}
