/*
 * The requests of the extension, one small class family.
 *
 * A command knows its name and its argument text (one form for the desktop
 * client, one for the virtual-drive program), to which of the two it goes,
 * and, when it waits for an answer, how each program's reply becomes a
 * value and how the two values merge.
 *
 *     ListReposCommand list;
 *     std::vector<RepoInfo> repos;
 *     if (list.sendAndWait (repos))               // the client's rows, then the drive's
 *         ...
 *     GetSyncStatusCommand status (fullPath, repoId, pathInRepo, isFolder);
 *     SyncStatus state;
 *     if (status.sendAndWait (state)) ...
 *     LockFileCommand (fullPath).send (repo.fromDrive, [] (bool sent) { ... });
 *
 * Requests, fields joined by TAB:
 *   "list-repos" TIME "v1"               to the client (TIME: the last list's
 *                                        parse time, 0 at first); to the
 *                                        drive the bare name
 *   "get-file-status" REPO_ID PATH "true"|"false"   to the client when the
 *                                        library id is set; else
 *                                        "get-file-status" FULL_PATH to the drive
 *   menu command FULL_PATH               to one of the two, fire and forget
 *
 * sendAndWait fails only when neither program answered; the caller then
 * shows nothing. A menu command that could not be sent is logged and its
 * `done` callback gets false.
 */
#ifndef TV_EXT_COMMANDS_H
#define TV_EXT_COMMANDS_H

#include "../common/applet-connection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumivar {

enum SyncStatus {
    NoStatus = 0,
    Syncing = 1,
    SyncError = 2,
    Synced = 3,
    PartialSynced = 4,
    Locked = 5,
    LockedByMe = 6,
    ReadOnly = 7,
    Cloud = 8,
    Paused = 9,
};

// The status of a reply word, compared byte for byte; 0 for any other.
SyncStatus syncStatusFromWord (const std::string &word);

// One synced library as the extension sees it.
struct RepoInfo {
    bool fromDrive = false;
    // Normalised (ext-utils.h).
    std::string worktree;
    // 36 characters from the client; empty for the drive's rows.
    std::string repoId;
    // May be empty; empty for the drive's rows.
    std::string repoName;
    SyncStatus status = NoStatus;
    bool fileLockSupported = false;
    bool privateShareSupported = false;
    bool internalLinkSupported = false;
};

// The two programs a command may go to; the process's connections unless
// a caller (a test) names others.
struct CommandTargets {
    AppletConnection *client = &AppletConnection::clientInstance ();
    AppletConnection *drive = &AppletConnection::driveInstance ();
};

class SimpleAppletCommand {
public:
    explicit SimpleAppletCommand (std::string name) : m_name (std::move (name)) {}
    virtual ~SimpleAppletCommand () = default;

    // Argument text for the client.
    virtual std::string serialize () = 0;
    // Argument text for the drive; that of the client unless overridden.
    virtual std::string serializeForDrive () { return serialize (); }
    virtual bool shouldSendToClient () { return true; }
    virtual bool shouldSendToDrive () { return true; }

    const std::string &name () const { return m_name; }
    // The name alone when the arguments are empty, else name TAB arguments.
    std::string formatRequest ();
    std::string formatRequestForDrive ();

    // Sends the request to the drive (`toDrive`) or else to the client on a
    // thread of its own and returns at once; `done` gets the result on that
    // thread. False when the thread could not be made (nothing is sent).
    // Does not ask shouldSendToClient or shouldSendToDrive.
    bool send (bool toDrive, std::function<void (bool)> done = {},
               const CommandTargets &targets = {});

private:
    std::string m_name;
};

template <typename T> class AppletCommand : public SimpleAppletCommand {
public:
    using SimpleAppletCommand::SimpleAppletCommand;

    // Turn a reply into a value; false when it is not one.
    virtual bool parseAppletResponse (const std::string &reply, T *value) { return false; }
    virtual bool parseDriveResponse (const std::string &reply, T *value) { return false; }
    // Combines the answers of both programs into `out`.
    virtual void mergeResults (T *out, const T &fromClient, const T &fromDrive) {}

    // Asks the programs the command goes to and fills `out` from those that
    // answered; false, with `out` untouched, when none did.
    bool sendAndWait (T &out, const CommandTargets &targets = {})
    {
        T fromClient{};
        T fromDrive{};
        bool clientAnswered = false;
        bool driveAnswered = false;
        std::string reply;
        if (shouldSendToClient () && targets.client->sendWithReconnect (formatRequest (), &reply))
            clientAnswered = parseAppletResponse (reply, &fromClient);
        if (shouldSendToDrive () &&
            targets.drive->sendWithReconnect (formatRequestForDrive (), &reply))
            driveAnswered = parseDriveResponse (reply, &fromDrive);
        if (clientAnswered && driveAnswered)
            mergeResults (&out, fromClient, fromDrive);
        else if (clientAnswered)
            out = std::move (fromClient);
        else if (driveAnswered)
            out = std::move (fromDrive);
        else
            return false;
        return true;
    }
};

class ListReposCommand : public AppletCommand<std::vector<RepoInfo>> {
public:
    ListReposCommand () : AppletCommand ("list-repos") {}

    std::string serialize () override;
    std::string serializeForDrive () override { return {}; }
    bool parseAppletResponse (const std::string &reply, std::vector<RepoInfo> *repos) override;
    bool parseDriveResponse (const std::string &reply, std::vector<RepoInfo> *repos) override;
    void mergeResults (std::vector<RepoInfo> *out, const std::vector<RepoInfo> &fromClient,
                       const std::vector<RepoInfo> &fromDrive) override;

    // The drive's root as it sent it; empty until it answers.
    const std::string &driveRoot () const { return m_driveRoot; }

    // When the client's last library list was parsed (milliseconds since the
    // epoch, 0 before the first); sent with the next request.
    static uint64_t lastParseTime ();

private:
    std::string m_driveRoot;
};

class GetSyncStatusCommand : public AppletCommand<SyncStatus> {
public:
    GetSyncStatusCommand (std::string fullPath, std::string repoId, std::string pathInRepo,
                          bool isFolder);

    std::string serialize () override;
    std::string serializeForDrive () override { return m_fullPath; }
    // The client knows the path only by its library.
    bool shouldSendToClient () override { return !m_repoId.empty (); }
    bool shouldSendToDrive () override { return m_repoId.empty (); }
    bool parseAppletResponse (const std::string &reply, SyncStatus *status) override;
    bool parseDriveResponse (const std::string &reply, SyncStatus *status) override;
    void mergeResults (SyncStatus *out, const SyncStatus &fromClient,
                       const SyncStatus &fromDrive) override;

private:
    std::string m_fullPath;
    std::string m_repoId;
    std::string m_pathInRepo;
    bool m_isFolder;
};

// A menu command on one local path (normalised); its reply is dropped.
class PathCommand : public SimpleAppletCommand {
public:
    PathCommand (std::string name, std::string path)
        : SimpleAppletCommand (std::move (name)), m_path (std::move (path))
    {}
    std::string serialize () override { return m_path; }

private:
    std::string m_path;
};

#define TV_EXT_PATH_COMMAND(Class, word)                                                           \
    class Class : public PathCommand {                                                             \
    public:                                                                                        \
        explicit Class (std::string path) : PathCommand (word, std::move (path)) {}                \
    };

TV_EXT_PATH_COMMAND (GetShareLinkCommand, "get-share-link")
TV_EXT_PATH_COMMAND (GetInternalLinkCommand, "get-internal-link")
TV_EXT_PATH_COMMAND (LockFileCommand, "lock-file")
TV_EXT_PATH_COMMAND (UnlockFileCommand, "unlock-file")
TV_EXT_PATH_COMMAND (ShowHistoryCommand, "show-history")
TV_EXT_PATH_COMMAND (ShowLockedByCommand, "show-locked-by")
TV_EXT_PATH_COMMAND (GetUploadLinkByCommand, "get-upload-link")

#undef TV_EXT_PATH_COMMAND

class PrivateShareCommand : public PathCommand {
public:
    PrivateShareCommand (std::string path, bool toGroup)
        : PathCommand (toGroup ? "private-share-to-group" : "private-share-to-user",
                       std::move (path))
    {}
};

} // namespace lumivar

#endif
