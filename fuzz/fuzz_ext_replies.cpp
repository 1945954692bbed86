// The file-manager extension's reading of the replies of the desktop client
// and of the virtual-drive program: the bytes a program writes back on the
// extension pipe, frame header included, as the extension's connection and
// its commands read them. Two stand-in programs listen on pipes of a
// private runtime folder; each accepts a connection, reads the request
// frame and answers with the input (the first byte, which picks the
// command, left out), then closes.
//
// Properties: a library row of the client has an id and a folder, and a
// status word maps to a known status.
#include "fuzz_common.h"

#include "windows/common/applet-connection.h"
#include "windows/extensions/commands.h"

#include <platform/pipe.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace {

const char kClientPipe[] = "\\\\.\\pipe\\tvfuzz_client_ext_pipe";
const char kDrivePipe[] = "\\\\.\\pipe\\tvfuzz_drive_ext_pipe";

std::mutex g_replyMutex;
std::string g_reply;

// Serves one pipe for the rest of the process: each connection gets the
// current reply after its request.
void serve (int listenFd)
{
    for (;;) {
        const int fd = platform::pipe_accept (listenFd);
        if (fd < 0)
            continue;
        unsigned char header[4];
        if (platform::read_full (fd, header, sizeof (header)) == 0) {
            const uint32_t length = uint32_t (header[0]) | uint32_t (header[1]) << 8 |
                                    uint32_t (header[2]) << 16 | uint32_t (header[3]) << 24;
            std::string request (length, '\0');
            if (length == 0 || platform::read_full (fd, request.data (), length) == 0) {
                std::string reply;
                {
                    std::lock_guard<std::mutex> lock (g_replyMutex);
                    reply = g_reply;
                }
                platform::write_full (fd, reply.data (), reply.size ());
            }
        }
        // The end of the stream: a reply shorter than its header says is
        // refused at once, not after the extension's time limit.
        shutdown (fd, SHUT_RDWR);
        close (fd);
    }
}

void listenOn (const char *pipe)
{
    std::string error;
    const int fd = platform::pipe_listen (pipe, &error);
    if (fd < 0)
        tvfuzz::fail ("cannot listen on the stand-in pipes");
    std::thread (serve, fd).detach ();
}

void checkRepos (const std::vector<lumivar::RepoInfo> &repos)
{
    for (const lumivar::RepoInfo &repo : repos) {
        if (repo.fromDrive) {
            TVFUZZ_CHECK (repo.repoId.empty ());
            continue;
        }
        TVFUZZ_CHECK (!repo.repoId.empty () && !repo.worktree.empty ());
        TVFUZZ_CHECK (repo.status <= lumivar::Paused);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
    tvfuzz::init ();
    // The extension logs into the home folder.
    setenv ("HOME", tvfuzz::temp_dir ().c_str (), 1);
    // The extension's pipes live in the runtime folder; a private one keeps
    // the stand-ins away from a real client of the user.
    setenv ("XDG_RUNTIME_DIR", tvfuzz::temp_dir ().c_str (), 1);
    // A stand-in writing to an extension that already refused the reply.
    signal (SIGPIPE, SIG_IGN);
    listenOn (kClientPipe);
    listenOn (kDrivePipe);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    {
        std::lock_guard<std::mutex> lock (g_replyMutex);
        g_reply.assign (reinterpret_cast<const char *> (data + 1), size - 1);
    }
    // Fresh connections: a refused reply closes its connection, and the
    // next one starts clean as after a reconnect.
    lumivar::AppletConnection client (kClientPipe);
    lumivar::AppletConnection drive (kDrivePipe);
    lumivar::CommandTargets targets;
    targets.client = &client;
    targets.drive = &drive;
    switch (data[0] % 4) {
    case 0: {
        lumivar::ListReposCommand list;
        std::vector<lumivar::RepoInfo> repos;
        if (list.sendAndWait (repos, targets))
            checkRepos (repos);
        break;
    }
    case 1:
    case 2: {
        // With a library id the client is asked, else the drive.
        const std::string repoId = data[0] % 4 == 1 ? "11111111-2222-3333-4444-555555555555" : "";
        lumivar::GetSyncStatusCommand status ("/home/ann/Lib/a.txt", repoId, "/a.txt", false);
        lumivar::SyncStatus state = lumivar::NoStatus;
        if (status.sendAndWait (state, targets))
            TVFUZZ_CHECK (state <= lumivar::Paused);
        break;
    }
    case 3: {
        std::string reply;
        client.sendWithReconnect ("lock-file\t/home/ann/Lib/a.txt", &reply);
        TVFUZZ_CHECK (reply.size () <= lumivar::AppletConnection::kMaxReplyLength);
        TVFUZZ_CHECK (reply.find ('\0') == std::string::npos);
        break;
    }
    }
    return 0;
}
