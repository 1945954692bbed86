/*
 * What the benchmarks of the desktop client's transfers share: their
 * arguments and set-up (a work folder, a file of seeded bytes, the test
 * server with one user and an empty library), an event loop run until a
 * flag is set, a transfer link asked for and a transfer task timed, and
 * the rounds of client and curl with the result line.
 */
#ifndef TV_BENCH_CLIENT_H
#define TV_BENCH_CLIENT_H

#include "account.h"
#include "api-error.h"
#include "lumivar-api-request.h"
#include "bench_common.h"
#include "file-server-task.h"
#include "test-server.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

namespace tvbench {

// Runs the event loop until `done` is set or `seconds` passed.
inline bool waitFor (const bool &done, int seconds)
{
    QEventLoop loop;
    QTimer tick;
    QObject::connect (&tick, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit ();
    });
    tick.start (5);
    QTimer::singleShot (seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec ();
    return done;
}

// Writes `mib` MiB of bytes made from `seed` to `path`.
inline bool writeSeededFile (const QString &path, size_t mib, uint64_t seed)
{
    QFile file (path);
    if (!file.open (QIODevice::WriteOnly))
        return false;
    std::vector<unsigned char> chunk (1 << 20);
    for (size_t i = 0; i < mib; ++i) {
        fill_random (chunk.data (), chunk.size (), seed);
        if (file.write (reinterpret_cast<const char *> (chunk.data ()), qint64 (chunk.size ())) !=
            qint64 (chunk.size ()))
            return false;
    }
    return true;
}

// The test server with the user "bench@example.test" and an empty library.
struct BenchServer {
    tvtest::TestServer server;
    Account account;
    QString repoId;

    bool start ()
    {
        if (!server.start ())
            return false;
        const QString token = server.addUser ("bench@example.test")["api_token"].toString ();
        account = Account (server.url ("/"), "bench@example.test", token);
        repoId = server
                     .addRepo ({{"owner", "bench@example.test"},
                                {"tree", QJsonObject{{"files", QJsonObject{}}}}})["repo_id"]
                     .toString ();
        return !repoId.isEmpty ();
    }
};

// The arguments of a client transfer benchmark: --mib N and --dir D.
struct ClientBenchArgs {
    size_t mib;
    std::string dir;
};

// Reads the arguments; without --dir, a new temporary folder named after
// `stem`.
inline ClientBenchArgs parseClientBenchArgs (int argc, char **argv, size_t mib, const char *stem)
{
    ClientBenchArgs args{mib, {}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp (argv[i], "--mib"))
            args.mib = strtoul (argv[i + 1], nullptr, 10);
        else if (!strcmp (argv[i], "--dir"))
            args.dir = argv[i + 1];
    }
    if (args.dir.empty ())
        args.dir = make_temp_dir (stem);
    return args;
}

// The set-up of a client transfer benchmark, once the application object
// exists: the work folder, `source` of `mib` MiB made from `seed` in it, and
// the server.
struct ClientBench {
    QString work;
    QString source;
    BenchServer bench;

    bool start (const ClientBenchArgs &args, uint64_t seed)
    {
        qputenv ("TV_SOURCE_DIR", qgetenv ("TV_TEST_SOURCE_DIR"));
        work = QString::fromStdString (args.dir);
        QDir ().mkpath (work);
        source = work + "/source.bin";
        return writeSeededFile (source, args.mib, seed) && bench.start ();
    }
};

// The link that a link request (a web-API request with a success(QString)
// signal) hands out; empty when it failed or took over 30 s.
template <typename LinkRequest> QString requestLink (LinkRequest &request)
{
    QString link;
    bool done = false;
    QObject::connect (&request, &LinkRequest::success, [&] (const QString &url) {
        link = url;
        done = true;
    });
    QObject::connect (&request, &LumivarApiRequest::failed,
                      [&] (const ApiError &) { done = true; });
    request.send ();
    waitFor (done, 30);
    return link;
}

// Starts `task` and returns the seconds until it finished; -1 when it
// failed or took over 600 s. The task is deleted later.
inline double timeTask (FileServerTask *task)
{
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

// Times the client and curl three rounds, interleaved (each answers its
// seconds, or -1 on failure, and `check` what they left), and prints the
// row `name` with curl's best time over the client's: throughput. 0, or 1
// after `failure` when a round failed.
inline int runClientRounds (const char *name, size_t mib, const char *curlWhat,
                            const std::function<double ()> &client,
                            const std::function<double ()> &curl,
                            const std::function<bool ()> &check, const char *failure)
{
    std::vector<double> clientTimes, curlTimes;
    for (int round = 0; round < 3; ++round) {
        const double c = client ();
        const double r = c < 0 ? -1 : curl ();
        if (c < 0 || r < 0 || !check ()) {
            fprintf (stderr, "%s\n", failure);
            return 1;
        }
        clientTimes.push_back (c);
        curlTimes.push_back (r);
    }
    const double fig = best (clientTimes), ref = best (curlTimes), mb = double (mib << 20) / 1e6;
    const double ratio = ref / fig;
    print_result (name, fmt ("%.2f s (%.0f MB/s)", fig, mb / fig),
                  fmt ("%s %.2f s (%.0f MB/s)", curlWhat, ref, mb / ref), fmt ("%.2f", ratio),
                  ">= 0.8", ratio >= 0.8 ? "ok" : "MISSED");
    return 0;
}

} // namespace tvbench

#endif
