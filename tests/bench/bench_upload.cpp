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
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <stdio.h>
#include <string.h>

using namespace tvbench;

namespace {

QString uploadLink (const Account &account, const QString &repoId)
{
    GetFileUploadLinkRequest request (account, repoId, "/", true);
    QString link;
    bool done = false;
    QObject::connect (&request, &GetFileUploadLinkRequest::success, [&] (const QString &url) {
        link = url;
        done = true;
    });
    QObject::connect (&request, &LumivarApiRequest::failed,
                      [&] (const ApiError &) { done = true; });
    request.send ();
    waitFor (done, 30);
    return link;
}

// Seconds for the client's upload of `source` as `name`; -1 on failure.
double clientUpload (const Account &account, const QString &repoId, const QString &source,
                     const QString &name)
{
    const QString link = uploadLink (account, repoId);
    if (link.isEmpty ())
        return -1;
    auto *task =
        new ReliablePostFileTask (account, repoId, QUrl (link), "/", source, name, true, false);
    bool done = false, ok = false;
    QObject::connect (task, &FileServerTask::finished, [&] (bool success) {
        ok = success;
        done = true;
    });
    const double t0 = now ();
    task->start ();
    waitFor (done, 600);
    const double took = now () - t0;
    task->deleteLater ();
    return ok ? took : -1;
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
    size_t mib = 96;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp (argv[i], "--mib"))
            mib = strtoul (argv[i + 1], nullptr, 10);
        else if (!strcmp (argv[i], "--dir"))
            dir = argv[i + 1];
    }
    if (dir.empty ())
        dir = make_temp_dir ("bench-upload");
    QCoreApplication app (argc, argv);
    qputenv ("TV_SOURCE_DIR", qgetenv ("TV_TEST_SOURCE_DIR"));
    const QString work = QString::fromStdString (dir);
    QDir ().mkpath (work);

    const QString source = work + "/source.bin";
    BenchServer bench;
    if (!writeSeededFile (source, mib, 7) || !bench.start ())
        return 1;
    tvtest::TestServer &server = bench.server;
    const Account &account = bench.account;
    const QString &repoId = bench.repoId;

    std::vector<double> client, curl;
    for (int round = 0; round < 3; ++round) {
        const double c = clientUpload (account, repoId, source, "client.bin");
        const bool cGone = removeOnServer (server, repoId, "client.bin");
        const double r = curlUpload (account, repoId, source, "curl.bin");
        const bool rGone = removeOnServer (server, repoId, "curl.bin");
        if (c < 0 || r < 0 || !cGone || !rGone) {
            fprintf (stderr, "an upload failed\n");
            return 1;
        }
        client.push_back (c);
        curl.push_back (r);
    }
    const double fig = best (client), ref = best (curl), mb = double (mib << 20) / 1e6;
    const double ratio = ref / fig;
    print_result (fmt ("upload-%zu-MiB", mib).c_str (), fmt ("%.2f s (%.0f MB/s)", fig, mb / fig),
                  fmt ("curl posting the same file %.2f s (%.0f MB/s)", ref, mb / ref),
                  fmt ("%.2f", ratio), ">= 0.8", ratio >= 0.8 ? "ok" : "MISSED");
    remove_tree (dir);
    return 0;
}
