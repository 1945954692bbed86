// The client's file download against the test server (tests/server) on the
// loopback: one file of N MiB (default 256) of seeded bytes through the
// transfer task (GetFileTask on the transfer thread: the body into a
// temporary file, flushed, renamed over the target), against curl fetching
// the same link into a file. The ratio is curl's time over the client's
// (throughput); each is timed three times, interleaved, best kept.
//
//   bench-download [--mib N] [--dir D]
//
// Needs TV_PYTHON3 and TV_TEST_SOURCE_DIR in the environment (scripts/bench
// sets them).
#include "application-context.h"
#include "bench_client.h"
#include "file-download-task.h"
#include "file-operation-requests.h"
#include "get-file-task.h"
#include "test-server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <stdio.h>
#include <string.h>

using namespace tvbench;

namespace {

class BenchContext : public ApplicationContext {
public:
    QString dataDir () override { return dir; }
    QString dir;
};

QString downloadLink (const Account &account, const QString &repoId, const QString &path)
{
    GetFileDownloadLinkRequest request (account, repoId, path);
    QString link;
    bool done = false;
    QObject::connect (&request, &GetFileDownloadLinkRequest::success, [&] (const QString &url) {
        link = url;
        done = true;
    });
    QObject::connect (&request, &LumivarApiRequest::failed,
                      [&] (const ApiError &) { done = true; });
    request.send ();
    waitFor (done, 30);
    return link;
}

// Seconds for the client's download of `link` to `target`; -1 on failure.
double clientDownload (const QString &link, const QString &target, const QString &tempFolder)
{
    auto *task = new GetFileTask (QUrl (link), target, tempFolder);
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

double curlDownload (const QString &link, const QString &target)
{
    const double t0 = now ();
    if (run ("curl -sf -o '" + target.toStdString () + "' '" + link.toStdString () + "'") < 0)
        return -1;
    return now () - t0;
}

} // namespace

int main (int argc, char **argv)
{
    size_t mib = 256;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp (argv[i], "--mib"))
            mib = strtoul (argv[i + 1], nullptr, 10);
        else if (!strcmp (argv[i], "--dir"))
            dir = argv[i + 1];
    }
    if (dir.empty ())
        dir = make_temp_dir ("bench-download");
    QCoreApplication app (argc, argv);
    qputenv ("TV_SOURCE_DIR", qgetenv ("TV_TEST_SOURCE_DIR"));
    const QString work = QString::fromStdString (dir);
    QDir ().mkpath (work);
    BenchContext context;
    context.dir = work + "/data";
    setApplicationContext (&context);

    // The file, written to disk once and read by the server from there.
    const QString source = work + "/source.bin";
    BenchServer bench;
    if (!writeSeededFile (source, mib, 42) || !bench.start ())
        return 1;
    tvtest::TestServer &server = bench.server;
    const Account &account = bench.account;
    const QString &repoId = bench.repoId;
    server.control (
        "POST", "/_test/repos/" + repoId + "/change",
        QJsonObject{{"ops", QJsonArray{QJsonObject{
                                {"op", "put"}, {"path", "big.bin"}, {"file", source}}}}});
    const QString link = downloadLink (account, repoId, "/big.bin");
    if (link.isEmpty ()) {
        fprintf (stderr, "no download link\n");
        return 1;
    }

    std::vector<double> client, curl;
    const QString temp = FileDownloadTask::temporaryFolder (context.dir);
    for (int round = 0; round < 3; ++round) {
        const double c = clientDownload (link, work + "/client.bin", temp);
        const double r = curlDownload (link, work + "/curl.bin");
        if (c < 0 || r < 0 || QFileInfo (work + "/client.bin").size () != qint64 (mib << 20)) {
            fprintf (stderr, "a download failed\n");
            return 1;
        }
        client.push_back (c);
        curl.push_back (r);
        QFile::remove (work + "/client.bin");
        QFile::remove (work + "/curl.bin");
    }
    const double fig = best (client), ref = best (curl), mb = double (mib << 20) / 1e6;
    const double ratio = ref / fig;
    print_result (fmt ("download-%zu-MiB", mib).c_str (), fmt ("%.2f s (%.0f MB/s)", fig, mb / fig),
                  fmt ("curl of the same link %.2f s (%.0f MB/s)", ref, mb / ref),
                  fmt ("%.2f", ratio), ">= 0.8", ratio >= 0.8 ? "ok" : "MISSED");
    remove_tree (dir);
    return 0;
}
