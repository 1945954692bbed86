/*
 * What the benchmarks of the desktop client's transfers share: an event
 * loop run until a flag is set, a file of seeded bytes, and the test server
 * with one user and an empty library.
 */
#ifndef TV_BENCH_CLIENT_H
#define TV_BENCH_CLIENT_H

#include "account.h"
#include "bench_common.h"
#include "test-server.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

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

} // namespace tvbench

#endif
