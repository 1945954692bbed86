// The request texts of the extension's commands and how their replies are
// read (no pipe: the exchanges are in test_ext_connection.cpp).
#include "windows/extensions/commands.h"

#include <gtest/gtest.h>

using namespace lumivar;

namespace {

const std::string kId = "a1a1a1a1-0000-4000-8000-000000000001";
const std::string kId2 = "b2b2b2b2-0000-4000-8000-000000000002";

// Checks the exact request strings: fields are tab-separated, and the list request carries the
// last parse time and the literal v1.
TEST (ExtCommands, RequestTexts)
{
    // Before any list was parsed the time is 0.
    ASSERT_EQ (ListReposCommand::lastParseTime (), 0u);
    ListReposCommand list;
    EXPECT_EQ (list.formatRequest (), "list-repos\t0\tv1");
    // The drive form of the list request carries neither the time nor the v1.
    EXPECT_EQ (list.formatRequestForDrive (), "list-repos");

    // With a library id the status request goes to the client only and carries the id, the path
    // inside the library and the flag as true or false; the full local path is not sent.
    GetSyncStatusCommand status ("/home/ann/Lib/a b", kId, "/a b", true);
    EXPECT_EQ (status.formatRequest (), "get-file-status\t" + kId + "\t/a b\ttrue");
    EXPECT_TRUE (status.shouldSendToClient ());
    EXPECT_FALSE (status.shouldSendToDrive ());
    // With an empty id the command goes to the drive only, and its drive request carries the full
    // path.
    GetSyncStatusCommand driveStatus ("/mnt/drive/x", "", "", false);
    EXPECT_EQ (driveStatus.formatRequestForDrive (), "get-file-status\t/mnt/drive/x");
    EXPECT_FALSE (driveStatus.shouldSendToClient ());
    EXPECT_TRUE (driveStatus.shouldSendToDrive ());

    // Deep paths go whole.
    const std::string deep = "/home/ann/Lib" + std::string (5000, 'd');
    // substr (13) drops the 13 characters of /home/ann/Lib, so the in-library path is the
    // 5000-character rest, sent without truncation.
    EXPECT_EQ (GetSyncStatusCommand (deep, kId, deep.substr (13), false).formatRequest (),
               "get-file-status\t" + kId + "\t" + deep.substr (13) + "\tfalse");

    // Each menu command sends the same text to client and drive: its verb, a tab and the path; the
    // PrivateShareCommand flag picks group over user.
    const struct {
        std::unique_ptr<SimpleAppletCommand> command;
        const char *request;
    } menu[] = {
        {std::make_unique<GetShareLinkCommand> ("/p"), "get-share-link\t/p"},
        {std::make_unique<GetInternalLinkCommand> ("/p"), "get-internal-link\t/p"},
        {std::make_unique<LockFileCommand> ("/p"), "lock-file\t/p"},
        {std::make_unique<UnlockFileCommand> ("/p"), "unlock-file\t/p"},
        {std::make_unique<PrivateShareCommand> ("/p", false), "private-share-to-user\t/p"},
        {std::make_unique<PrivateShareCommand> ("/p", true), "private-share-to-group\t/p"},
        {std::make_unique<ShowHistoryCommand> ("/p"), "show-history\t/p"},
        {std::make_unique<ShowLockedByCommand> ("/p"), "show-locked-by\t/p"},
        {std::make_unique<GetUploadLinkByCommand> ("/p"), "get-upload-link\t/p"},
    };
    for (const auto &m : menu) {
        EXPECT_EQ (m.command->formatRequest (), m.request);
        EXPECT_EQ (m.command->formatRequestForDrive (), m.request);
    }
}

// Parses a client reply of six rows, of which four survive, and requires the parse time to advance
// on success.
TEST (ExtCommands, ClientLibraryRows)
{
    ListReposCommand list;
    std::vector<RepoInfo> repos;
    const std::string reply =
        kId +
        "\tDocs\tC:\\Lib\\\tnormal\tfile-lock-unsupported\tprivate-share-supported\n"
        // An unknown state word drops its row only.
        + kId2 +
        "\tOld\t/home/ann/Old\twaiting\tfile-lock-supported\tprivate-share-supported\n"
        // Too short: skipped silently.
        + kId2 +
        "\tShort\t/home/ann/Short\tnormal\tfile-lock-supported\n"
        // An empty name is a name.
        + kId2 +
        "\t\t/home/ann/Unnamed/\tpaused\tfile-lock-supported\tprivate-share-unsupported"
        "\tinternal-link-supported\n" +
        kId + "\tS\t/s\tsyncing\tx\ty\tinternal-link-unsupported\n" + kId + "\tE\t/e\terror\ta\tb";
    const uint64_t before = ListReposCommand::lastParseTime ();
    ASSERT_TRUE (list.parseAppletResponse (reply, &repos));
    EXPECT_GT (ListReposCommand::lastParseTime (), before);
    // Six rows in, four out: the row with the state word waiting and the row with only five fields
    // are dropped.
    ASSERT_EQ (repos.size (), 4u);

    EXPECT_EQ (repos[0].repoId, kId);
    EXPECT_EQ (repos[0].repoName, "Docs");
    EXPECT_EQ (repos[0].worktree, "C:/Lib");
    // The state word normal maps to Synced; a row without a seventh field reports internal links
    // as unsupported.
    EXPECT_EQ (repos[0].status, Synced);
    EXPECT_FALSE (repos[0].fileLockSupported);
    EXPECT_TRUE (repos[0].privateShareSupported);
    EXPECT_FALSE (repos[0].internalLinkSupported);
    EXPECT_FALSE (repos[0].fromDrive);

    // repos[1] is the unnamed row, because the two rows before it were dropped.
    EXPECT_EQ (repos[1].repoName, "");
    EXPECT_EQ (repos[1].worktree, "/home/ann/Unnamed");
    EXPECT_EQ (repos[1].status, Paused);
    EXPECT_TRUE (repos[1].fileLockSupported);
    EXPECT_FALSE (repos[1].privateShareSupported);
    EXPECT_TRUE (repos[1].internalLinkSupported);

    // Unknown capability words such as x, y, a and b do not drop a row; its state still parses.
    EXPECT_EQ (repos[2].status, Syncing);
    EXPECT_EQ (repos[3].status, SyncError);

    // An empty reply leaves the time alone.
    const uint64_t after = ListReposCommand::lastParseTime ();
    repos.clear ();
    EXPECT_TRUE (list.parseAppletResponse ("", &repos));
    EXPECT_TRUE (repos.empty ());
    EXPECT_EQ (ListReposCommand::lastParseTime (), after);
    // After an empty parse the list request still carries the time of the last non-empty parse.
    EXPECT_EQ (list.formatRequest (), "list-repos\t" + std::to_string (after) + "\tv1");
}

TEST (ExtCommands, DriveLibraryLinesAndMerging)
{
    ListReposCommand list;
    std::vector<RepoInfo> drive;
    // A reply of only the capability line gives no libraries and leaves the drive root empty.
    ASSERT_TRUE (list.parseDriveResponse ("internal-link-supported", &drive));
    EXPECT_TRUE (drive.empty ());
    EXPECT_EQ (list.driveRoot (), "");

    ASSERT_TRUE (list.parseDriveResponse (
        "internal-link-supported\n/mnt/drive/\n/mnt/drive/A\\B\\\n/mnt/drive/C", &drive));
    // The first line after the capability word is the drive root; it is kept as written and not
    // listed as a library.
    EXPECT_EQ (list.driveRoot (), "/mnt/drive/");
    ASSERT_EQ (drive.size (), 2u);
    EXPECT_TRUE (drive[0].fromDrive);
    EXPECT_EQ (drive[0].worktree, "/mnt/drive/A/B");
    EXPECT_TRUE (drive[0].repoId.empty ());
    EXPECT_TRUE (drive[0].internalLinkSupported);
    // Drive rows carry no status.
    EXPECT_EQ (drive[1].status, NoStatus);

    std::vector<RepoInfo> client (1);
    client[0].repoId = kId;
    std::vector<RepoInfo> merged;
    // Merging puts client rows before drive rows: one plus two gives three.
    list.mergeResults (&merged, client, drive);
    ASSERT_EQ (merged.size (), 3u);
    EXPECT_EQ (merged[0].repoId, kId);
    EXPECT_TRUE (merged[2].fromDrive);
}

// Only exact, lowercase words map to a status; anything else, including a trailing newline, gives
// NoStatus.
TEST (ExtCommands, StatusWords)
{
    const struct {
        const char *word;
        SyncStatus status;
    } cases[] = {
        {"", NoStatus},
        {"none", NoStatus},
        {"syncing", Syncing},
        {"error", SyncError},
        {"synced", Synced},
        {"Synced", NoStatus},
        {"partial_synced", PartialSynced},
        {"locked", Locked},
        {"locked_by_me", LockedByMe},
        {"readonly", ReadOnly},
        {"cloud", Cloud},
        {"paused", Paused},
        {"ignored", NoStatus},
        {"synced\n", NoStatus},
    };
    GetSyncStatusCommand command ("/p", kId, "/p", false);
    for (const auto &c : cases) {
        // Preset to Paused so that a parse leaving the value untouched would fail the NoStatus
        // rows.
        SyncStatus status = Paused;
        EXPECT_TRUE (command.parseAppletResponse (c.word, &status));
        EXPECT_EQ (status, c.status) << c.word;
    }
    SyncStatus out = NoStatus;
    // The second argument wins unless it is NoStatus, in which case the third is taken.
    command.mergeResults (&out, NoStatus, Locked);
    EXPECT_EQ (out, Locked);
    command.mergeResults (&out, Synced, Locked);
    EXPECT_EQ (out, Synced);
}

} // namespace
