/*
 * Implements the requests. SimpleAppletCommand formats a name with its arguments and sends
 * fire-and-forget commands on a connection's thread, while the list and status commands turn each
 * program's reply into values for AppletCommand::sendAndWait. The library list's parse time is
 * shared process-wide in g_lastParseTime: parsing a client reply stores it, and the next list
 * request sends it back.
 */
#include "commands.h"

#include "../../common/log.h"
#include "../../platform/threads.h"
#include "../common/ext-utils.h"

#include <atomic>

namespace lumivar {

namespace {

// Written after each parsed list of the client; read for the next request.
std::atomic<uint64_t> g_lastParseTime{0};

struct StatusWord {
    const char *word;
    SyncStatus status;
};

const StatusWord kStatusWords[] = {
    {"syncing", Syncing},   {"error", SyncError},
    {"synced", Synced},     {"partial_synced", PartialSynced},
    {"locked", Locked},     {"locked_by_me", LockedByMe},
    {"readonly", ReadOnly}, {"cloud", Cloud},
    {"paused", Paused},
};

// The state word of a client's library row; false for an unknown one.
bool repoStatusFromWord (const std::string &word, SyncStatus *status)
{
    // Library rows use their own words: "normal" means Synced, and a file-only word such as
    // "locked" or "cloud" drops the row.
    if (word == "paused")
        *status = Paused;
    else if (word == "syncing")
        *status = Syncing;
    else if (word == "error")
        *status = SyncError;
    else if (word == "normal")
        *status = Synced;
    else
        return false;
    return true;
}

} // namespace

SyncStatus syncStatusFromWord (const std::string &word)
{
    // Linear search, compared byte for byte; an empty or unknown word, such as "Synced" with a
    // capital, gives NoStatus.
    for (const StatusWord &entry : kStatusWords)
        if (word == entry.word)
            return entry.status;
    return NoStatus;
}

std::string SimpleAppletCommand::formatRequest ()
{
    const std::string args = serialize ();
    // A "lock-file" command on "C:/a" gives "lock-file\tC:/a"; list-repos to the drive, with empty
    // arguments, is just "list-repos".
    return args.empty () ? m_name : m_name + "\t" + args;
}

std::string SimpleAppletCommand::formatRequestForDrive ()
{
    const std::string args = serializeForDrive ();
    return args.empty () ? m_name : m_name + "\t" + args;
}

bool SimpleAppletCommand::send (bool toDrive, std::function<void (bool)> done,
                                const CommandTargets &targets)
{
    AppletConnection *connection = toDrive ? targets.drive : targets.client;
    const std::string request = toDrive ? formatRequestForDrive () : formatRequest ();
    // The command object may be gone when the thread runs: it keeps copies.
    const std::string name = m_name;
    return connection->doInThread (request, [name, done = std::move (done)] (bool sent) {
        if (!sent)
            LUMV_EXT_LOG ("command %s was not sent", name.c_str ());
        if (done)
            done (sent);
    });
}

uint64_t ListReposCommand::lastParseTime ()
{
    return g_lastParseTime.load ();
}

std::string ListReposCommand::serialize ()
{
    return std::to_string (g_lastParseTime.load ()) + "\tv1";
}

bool ListReposCommand::parseAppletResponse (const std::string &reply, std::vector<RepoInfo> *repos)
{
    // splitString stops at the first empty line, so rows after a blank line are never read.
    const std::vector<std::string> lines = splitString (reply, '\n');
    for (const std::string &line : lines) {
        // Empty fields are kept: a library may have an empty name.
        const std::vector<std::string> fields = splitFields (line, '\t');
        // Rows with fewer than six fields are skipped without a log; a seventh field is optional.
        if (fields.size () < 6)
            continue;
        RepoInfo repo;
        repo.repoId = fields[0];
        repo.repoName = fields[1];
        repo.worktree = normalizedPath (fields[2]);
        // A row without a library id or folder names nothing to show; an
        // empty folder would hold every path.
        if (repo.repoId.empty () || repo.worktree.empty ())
            continue;
        if (!repoStatusFromWord (fields[3], &repo.status)) {
            LUMV_EXT_LOG ("bad repo status \"%s\"", fields[3].c_str ());
            continue;
        }
        repo.fileLockSupported = fields[4] == "file-lock-supported";
        repo.privateShareSupported = fields[5] == "private-share-supported";
        repo.internalLinkSupported = fields.size () > 6 && fields[6] == "internal-link-supported";
        repos->push_back (std::move (repo));
    }
    // The time is stored whenever a line was read, even if every row was dropped; an empty reply
    // keeps the previous time for the next request.
    if (!lines.empty ())
        g_lastParseTime.store (extplatform::current_msec ());
    // Always true: a reply with no usable row still counts as an answer and yields an empty list.
    return true;
}

bool ListReposCommand::parseDriveResponse (const std::string &reply, std::vector<RepoInfo> *repos)
{
    const std::vector<std::string> lines = splitString (reply, '\n');
    const bool internalLinks = !lines.empty () && lines[0] == "internal-link-supported";
    if (lines.size () > 1)
        m_driveRoot = lines[1];
    for (size_t i = 2; i < lines.size (); ++i) {
        RepoInfo repo;
        repo.fromDrive = true;
        repo.worktree = normalizedPath (lines[i]);
        repo.internalLinkSupported = internalLinks;
        repos->push_back (std::move (repo));
    }
    return true;
}

void ListReposCommand::mergeResults (std::vector<RepoInfo> *out,
                                     const std::vector<RepoInfo> &fromClient,
                                     const std::vector<RepoInfo> &fromDrive)
{
    // Client rows come first, then drive rows; no duplicate worktree is removed.
    out->insert (out->end (), fromClient.begin (), fromClient.end ());
    out->insert (out->end (), fromDrive.begin (), fromDrive.end ());
}

GetSyncStatusCommand::GetSyncStatusCommand (std::string fullPath, std::string repoId,
                                            std::string pathInRepo, bool isFolder)
    : AppletCommand ("get-file-status"), m_fullPath (std::move (fullPath)),
      m_repoId (std::move (repoId)), m_pathInRepo (std::move (pathInRepo)), m_isFolder (isFolder)
{}

std::string GetSyncStatusCommand::serialize ()
{
    // For example, repo id R, path "a/b" and a file give "R\ta/b\tfalse".
    return m_repoId + "\t" + m_pathInRepo + "\t" + (m_isFolder ? "true" : "false");
}

bool GetSyncStatusCommand::parseAppletResponse (const std::string &reply, SyncStatus *status)
{
    *status = syncStatusFromWord (reply);
    // Always true: an unrecognised word still counts as an answer, with NoStatus.
    return true;
}

bool GetSyncStatusCommand::parseDriveResponse (const std::string &reply, SyncStatus *status)
{
    *status = syncStatusFromWord (reply);
    return true;
}

// The should-send methods pick exactly one program, so sendAndWait never merges for this command.
// If it is called, the client's status wins unless it is NoStatus.
void GetSyncStatusCommand::mergeResults (SyncStatus *out, const SyncStatus &fromClient,
                                         const SyncStatus &fromDrive)
{
    *out = fromClient != NoStatus ? fromClient : fromDrive;
}

} // namespace lumivar
