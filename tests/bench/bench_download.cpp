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
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <stdio.h>
#include <string.h>

using namespace tvbench;

namespace {

class BenchContext : public ApplicationContext {
public:
    QString dataDir () override { return dir; }
    QString dir;
};

// Seconds for the client's download of `link` to `target`; -1 on failure.
double clientDownload (const QString &link, const QString &target, const QString &tempFolder)
{
    return timeTask (new GetFileTask (QUrl (link), target, tempFolder));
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
    const ClientBenchArgs args = parseClientBenchArgs (argc, argv, 256, "bench-download");
    QCoreApplication app (argc, argv);
    ClientBench setup;
    BenchContext context;
    context.dir = QString::fromStdString (args.dir) + "/data";
    setApplicationContext (&context);

    // The file, written to disk once and read by the server from there.
    if (!setup.start (args, 42))
        return 1;
    const QString &work = setup.work;
    setup.bench.server.control (
        "POST", "/_test/repos/" + setup.bench.repoId + "/change",
        QJsonObject{{"ops", QJsonArray{QJsonObject{
                                {"op", "put"}, {"path", "big.bin"}, {"file", setup.source}}}}});
    GetFileDownloadLinkRequest request (setup.bench.account, setup.bench.repoId, "/big.bin");
    const QString link = requestLink (request);
    if (link.isEmpty ()) {
        fprintf (stderr, "no download link\n");
        return 1;
    }

    const QString temp = FileDownloadTask::temporaryFolder (context.dir);
    const int ret = runClientRounds (
        fmt ("download-%zu-MiB", args.mib).c_str (), args.mib, "curl of the same link",
        [&] { return clientDownload (link, work + "/client.bin", temp); },
        [&] { return curlDownload (link, work + "/curl.bin"); },
        [&] {
            const bool whole = QFileInfo (work + "/client.bin").size () == qint64 (args.mib << 20);
            QFile::remove (work + "/client.bin");
            QFile::remove (work + "/curl.bin");
            return whole;
        },
        "a download failed");
    remove_tree (args.dir);
    return ret;
}
