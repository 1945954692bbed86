// The desktop client's reading of the file-manager extension's requests: the
// bytes an extension writes on the extension pipe, frame headers included.
//
// The input goes twice through a socket pair: once to a connection thread
// of the client's own (ExtCommandsHandler over a library-info cache whose
// daemon is not there, so questions get empty answers), which must answer
// frame by frame and end when the stream does; once to the frame reader
// alone, whose path fields meet a fixed list of synced libraries. A path the
// extension names may land inside a library only as the text of that
// library's folder followed by the path inside it, never through "..".
#include "fuzz_qt.h"

#include "ext-answers.h"
#include "ext-commands-handler.h"
#include "ext-pipe-frame.h"
#include "repos-info-cache.h"
#include "server-repo-owners.h"

#include <QCoreApplication>

#include <platform/pipe.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

ReposInfoCache *g_cache = nullptr;
ServerRepoOwners *g_owners = nullptr;

std::vector<LocalRepo> libraries ()
{
    std::vector<LocalRepo> repos (3);
    repos[0].id = QStringLiteral ("11111111-2222-3333-4444-555555555555");
    repos[0].worktree = QStringLiteral ("/home/ann/Lib");
    repos[1].id = QStringLiteral ("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    repos[1].worktree = QStringLiteral ("/home/ann/Lib/Sub");
    repos[2].id = QStringLiteral ("bbbbbbbb-bbbb-cccc-dddd-eeeeeeeeeeee");
    repos[2].worktree = QStringLiteral ("C:\\Users\\ann\\Beta\\");
    return repos;
}

// Writes `data` into `fd`, ends the stream and reads every reply until the
// other end ends its own: one loop, so that neither side waits for the
// other (a thread per input would cost more than the input).
void exchange (int fd, const uint8_t *data, size_t size)
{
    size_t written = 0;
    if (size == 0)
        shutdown (fd, SHUT_WR);
    for (;;) {
        struct pollfd p = {fd, short (POLLIN | (written < size ? POLLOUT : 0)), 0};
        // libFuzzer's timer interrupts calls once a second.
        if (poll (&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            tvfuzz::fail ("poll");
        }
        if (written < size && (p.revents & POLLOUT)) {
            const ssize_t n = send (fd, data + written, size - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // The connection thread may end its end before it read all.
            written = n < 0 ? size : written + size_t (n);
            if (written == size)
                shutdown (fd, SHUT_WR);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read (fd, buffer, sizeof (buffer));
            if (n == 0 || (n < 0 && errno != EINTR))
                return;
        }
    }
}

// The whole input stays in the socket's buffer, so the reader below needs
// no writer beside it; larger inputs are left out of the path check.
constexpr size_t kBufferedInput = 64 * 1024;

void socketPair (int fds[2])
{
    if (socketpair (AF_UNIX, SOCK_STREAM, 0, fds) < 0)
        tvfuzz::fail ("socketpair");
}

void serveOnce (const uint8_t *data, size_t size)
{
    int fds[2];
    socketPair (fds);
    auto *handler = new ExtCommandsHandler (fds[1], {g_cache, g_owners});
    handler->start ();
    exchange (fds[0], data, size);
    delete handler;
    close (fds[0]);
}

void checkPaths (const uint8_t *data, size_t size)
{
    static const std::vector<LocalRepo> repos = libraries ();
    if (size > kBufferedInput)
        return;
    int fds[2];
    socketPair (fds);
    const int buffer = int (2 * kBufferedInput);
    setsockopt (fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof (buffer));
    if (platform::write_full (fds[0], data, size) < 0)
        tvfuzz::fail ("cannot buffer the input");
    shutdown (fds[0], SHUT_WR);
    QStringList fields;
    QString reason;
    while (readExtRequest (fds[1], &fields, &reason) == ExtReadOk) {
        for (const QString &path : fields.mid (1)) {
            QString inRepo;
            const LocalRepo *repo = findRepoOfExtPath (repos, path, &inRepo);
            if (!repo)
                continue;
            TVFUZZ_CHECK (inRepo.startsWith (QLatin1Char ('/')) && inRepo.size () > 1);
            const QStringList parts = inRepo.split (QLatin1Char ('/'));
            TVFUZZ_CHECK (!parts.contains (QStringLiteral ("..")));
            TVFUZZ_CHECK (normalizeExtPath (path) == normalizeExtPath (repo->worktree) + inRepo);
        }
        // A time stamp is ASCII digits only, and its number.
        const QString stamp = fields.value (1);
        quint64 timestamp = 0;
        if (parseExtTimestamp (stamp, &timestamp)) {
            bool ok = false;
            TVFUZZ_CHECK (stamp.toULongLong (&ok) == timestamp && ok);
            for (const QChar c : stamp)
                TVFUZZ_CHECK (c >= QLatin1Char ('0') && c <= QLatin1Char ('9'));
        }
    }
    close (fds[0]);
    close (fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
    tvfuzz::init_qt ();
    static int appArgc = 1;
    static char name[] = "fuzz-client-ext-requests";
    static char *appArgv[] = {name, nullptr};
    new QCoreApplication (appArgc, appArgv);
    // A reply written after the extension's end went away.
    signal (SIGPIPE, SIG_IGN);
    // No daemon answers: the cache's questions fail at once and give empty
    // answers, as while the daemon restarts.
    setenv ("XDG_RUNTIME_DIR", tvfuzz::temp_dir ().c_str (), 1);
    g_cache = new ReposInfoCache (nullptr);
    g_owners = new ServerRepoOwners;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    serveOnce (data, size);
    checkPaths (data, size);
    return 0;
}
