// The client's records of the daemon's objects: reading them, the sync
// state table of a library, the texts of a download task, and the one
// transfer percentage rule.
#include "clone-task.h"
#include "file-sync-error.h"
#include "local-repo.h"
#include "transfer-progress.h"

#include <lumivar-rpc-objects.h>

#include <QTest>

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void recordsStartEmpty();
    void readsObjects();
    void syncInfo_data();
    void syncInfo();
    void transferPercentage_data();
    void transferPercentage();
    void cloneTaskTexts_data();
    void cloneTaskTexts();
    void cloneTaskStates_data();
    void cloneTaskStates();
};

// Every number of a new record is 0 and every text empty.
void TestRecords::recordsStartEmpty()
{
    const LocalRepo repo;
    // A default LocalRepo is not valid; its state starts as SyncStateDisabled.
    QVERIFY(!repo.isValid());
    QCOMPARE(repo.version, 0);
    QCOMPARE(repo.lastSyncTime, 0);
    QCOMPARE(repo.syncState, LocalRepo::SyncStateDisabled);
    QCOMPARE(repo.transferPercentage, 0);
    QCOMPARE(repo.transferRate, 0);
    QVERIFY(!repo.hasDataTransfer && !repo.encrypted && !repo.autoSync);
    QVERIFY(repo.syncStateStr.isEmpty() && repo.rtState.isEmpty());

    const CloneTask task;
    QVERIFY(!task.isValid());
    QCOMPARE(task.error, 0);
    QCOMPARE(task.blockDone + task.blockTotal, 0);
    QCOMPARE(task.fsObjectsDone + task.fsObjectsTotal, 0);
    QCOMPARE(task.checkoutDone + task.checkoutTotal, 0);

    const FileSyncError error;
    QCOMPARE(error.id, 0);
    QCOMPARE(error.errorId, 0);
    QCOMPARE(error.timestamp, 0);
}

void TestRecords::readsObjects()
{
    g_autoptr(LumivarRepo) repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, "0123abcd-0000-4000-8000-00000000000a");
    // Non-ASCII text checks that names and paths are converted from UTF-8 correctly.
    lumivar_repo_set_name(repo, "Fotos é");
    lumivar_repo_set_desc(repo, "d");
    lumivar_repo_set_worktree(repo, "/home/u/Fotos é");
    lumivar_repo_set_relay_id(repo, "relay");
    lumivar_repo_set_encrypted(repo, TRUE);
    lumivar_repo_set_auto_sync(repo, TRUE);
    lumivar_repo_set_version(repo, 1);
    // A time before 1970 keeps its sign when widened.
    lumivar_repo_set_last_sync_time(repo, -5);
    const LocalRepo local(repo);
    QCOMPARE(local.id, QStringLiteral("0123abcd-0000-4000-8000-00000000000a"));
    QCOMPARE(local.name, QStringLiteral("Fotos é"));
    QCOMPARE(local.description, QStringLiteral("d"));
    QCOMPARE(local.worktree, QStringLiteral("/home/u/Fotos é"));
    QCOMPARE(local.relayId, QStringLiteral("relay"));
    // worktreeInvalid is not read from the object and stays false.
    QVERIFY(local.encrypted && local.autoSync && !local.worktreeInvalid);
    QCOMPARE(local.version, 1);
    QCOMPARE(local.lastSyncTime, qint64(-5));
    // Reading an object sets no sync info, so the state keeps its default.
    QCOMPARE(local.syncState, LocalRepo::SyncStateDisabled);
    // QVariant::fromValue needs LocalRepo declared as a metatype; the round trip checks that it
    // is.
    QCOMPARE(QVariant::fromValue(local).value<LocalRepo>().id, local.id);

    g_autoptr(LumivarCloneTask) clone = lumivar_clone_task_new();
    lumivar_clone_task_set_state(clone, "fetch");
    lumivar_clone_task_set_error(clone, 13);
    lumivar_clone_task_set_repo_id(clone, "r");
    lumivar_clone_task_set_repo_name(clone, "n");
    lumivar_clone_task_set_worktree(clone, "/w");
    const CloneTask task(clone);
    QCOMPARE(task.state, QStringLiteral("fetch"));
    QCOMPARE(task.error, 13);
    QCOMPARE(task.repoId + task.repoName + task.worktree, QStringLiteral("rn/w"));
    // The texts are filled only by updateStateStr, not by the constructor.
    QVERIFY(task.stateStr.isEmpty() && task.errorStr.isEmpty() && task.rtState.isEmpty());

    g_autoptr(LumivarFileSyncError) fileError = lumivar_file_sync_error_new();
    lumivar_file_sync_error_set_id(fileError, 7);
    lumivar_file_sync_error_set_repo_id(fileError, "r");
    lumivar_file_sync_error_set_repo_name(fileError, "n");
    lumivar_file_sync_error_set_path(fileError, "a/b.txt");
    lumivar_file_sync_error_set_err_id(fileError, 13);
    // 2^33 does not fit in 32 bits, so this checks that the timestamp is kept as a 64-bit value.
    lumivar_file_sync_error_set_timestamp(fileError, G_GINT64_CONSTANT(1) << 33);
    const FileSyncError error(fileError);
    QCOMPARE(error.id, 7);
    QCOMPARE(error.path, QStringLiteral("a/b.txt"));
    QCOMPARE(error.timestamp, G_GINT64_CONSTANT(1) << 33);
    QCOMPARE(error.errorId, 13);
    // The constructor derives errorStr from the error id; 13 gives "Network error" here, in
    // syncInfo and in cloneTaskTexts.
    QCOMPARE(error.errorStr, QStringLiteral("Network error"));
}

void TestRecords::syncInfo_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("stateText");
    // Compared with getErrorString(); in rows showing "before", setSyncInfo left the error text
    // alone.
    QTest::addColumn<QString>("errorText");
    // -1: left as it was (true before the call).
    QTest::addColumn<int>("dataTransfer");
    QTest::addColumn<QString>("warning");

    const QString before = QStringLiteral("before");
    const QString off = QStringLiteral("auto sync is turned off");
    // clang-format off
    QTest::newRow("synchronized")         << true  << "synchronized"            << 29 << 4 << "synchronized"          << before << -1 << "";
    // Committing and merging clear hasDataTransfer, while downloading and uploading set it; the
    // other words leave it as it was.
    QTest::newRow("committing")           << true  << "committing"              << 29 << 3 << "indexing files"        << before << 0  << "";
    QTest::newRow("initializing")         << true  << "initializing"            << 29 << 2 << "sync initializing"     << before << -1 << "";
    QTest::newRow("downloading")          << true  << "downloading"             << 29 << 3 << "downloading"           << before << 1  << "";
    QTest::newRow("uploading")            << true  << "uploading"               << 29 << 3 << "uploading"             << before << 1  << "";
    QTest::newRow("merging")              << true  << "merging"                 << 29 << 3 << "sync merging"          << before << 0  << "";
    QTest::newRow("waiting")              << true  << "waiting for sync"        << 29 << 1 << "waiting for sync"      << before << -1 << "";
    QTest::newRow("relay not connected")  << true  << "relay not connected"     << 29 << 1 << "server not connected"  << before << -1 << "";
    QTest::newRow("relay authenticating") << true  << "relay authenticating"    << 29 << 1 << "server authenticating" << before << -1 << "";
    QTest::newRow("turned off")           << true  << "auto sync is turned off" << 29 << 0 << off                     << before << -1 << "";
    // "cancel pending" shares the state and text of "initializing".
    QTest::newRow("cancel pending")       << true  << "cancel pending"          << 29 << 2 << "sync initializing"     << before << -1 << "";
    // The word "error" keeps the old state text and sets the error text from the id: 29 gives
    // "unknown error" and 13 gives "Network error".
    QTest::newRow("error without id")     << true  << "error"                   << 29 << 5 << before                  << "unknown error" << -1 << "";
    QTest::newRow("error with id")        << true  << "error"                   << 13 << 5 << before                  << "Network error" << -1 << "";
    // A word missing from the table gets state 6 and the text "unknown", and logs a warning naming
    // the word.
    QTest::newRow("word not in table")    << true  << "canceled"                << 29 << 6 << "unknown"               << before << -1 << "unknown sync status: canceled";
    // With auto sync off, a transfer word still shows its own state, but synchronized and error
    // collapse into state 0 with the off text. The error text is still set from the id.
    QTest::newRow("syncing, auto off")    << false << "downloading"             << 29 << 3 << "downloading"           << before << 1  << "";
    QTest::newRow("synchronized, off")    << false << "synchronized"            << 29 << 0 << off                     << before << -1 << "";
    QTest::newRow("error, auto off")      << false << "error"                   << 13 << 0 << off                     << "Network error" << -1 << "";
    // clang-format on
}

void TestRecords::syncInfo()
{
    QFETCH(bool, autoSync);
    QFETCH(QString, word);
    QFETCH(int, error);
    QFETCH(int, state);
    QFETCH(QString, stateText);
    QFETCH(QString, errorText);
    QFETCH(int, dataTransfer);
    QFETCH(QString, warning);

    LocalRepo repo;
    repo.autoSync = autoSync;
    // Both texts start as "before", so each row can tell which one setSyncInfo rewrote.
    repo.syncStateStr = repo.syncErrorStr = QStringLiteral("before");
    repo.hasDataTransfer = true;
    // Every row expects 12 afterwards: setSyncInfo leaves the percentage untouched.
    repo.transferPercentage = 12;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    repo.setSyncInfo(word, error);

    QCOMPARE(int(repo.syncState), state);
    QCOMPARE(repo.syncStateStr, stateText);
    QCOMPARE(repo.getErrorString(), errorText);
    // -1 (unchanged from true) and 1 expect true; 0 expects false.
    QCOMPARE(repo.hasDataTransfer, dataTransfer < 0 || dataTransfer == 1);
    QCOMPARE(repo.transferPercentage, 12);
}

void TestRecords::transferPercentage_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percentage");
    QTest::newRow("nothing known") << qint64(0) << qint64(0) << 0;
    // A total of 0 gives 0 regardless of done.
    QTest::newRow("total 0") << qint64(7) << qint64(0) << 0;
    QTest::newRow("3 of 4") << qint64(3) << qint64(4) << 75;
    // 2 * 100 / 3 = 66.67, which truncates to 66 with no rounding.
    QTest::newRow("truncated") << qint64(2) << qint64(3) << 66;
    QTest::newRow("all") << qint64(4) << qint64(4) << 100;
    // Bytes of a large library: the product must not overflow 32 bits.
    QTest::newRow("64-bit") << qint64(3) * 1000 * 1000 * 1000 * 1000
                            << qint64(4) * 1000 * 1000 * 1000 * 1000 << 75;
}

void TestRecords::transferPercentage()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percentage);
    // The leading :: reaches the free function, which the slot of the same name hides inside the
    // class.
    QCOMPARE(::transferPercentage(done, total), percentage);
}

void TestRecords::cloneTaskTexts_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("rtState");
    QTest::addColumn<qint64>("blockDone");
    QTest::addColumn<qint64>("blockTotal");
    QTest::addColumn<int>("fsDone");
    QTest::addColumn<int>("fsTotal");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("errorText");

    const QString before = QStringLiteral("before");
    // clang-format off
    QTest::newRow("init")           << "init"         << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "initializing..."         << "";
    QTest::newRow("check server")   << "check server" << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "checking server info..." << "";
    QTest::newRow("done")           << "done"         << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "Done"                    << "";
    QTest::newRow("canceling")      << "canceling"    << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "Canceling"               << "";
    QTest::newRow("canceled")       << "canceled"     << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "Canceled"                << "";
    QTest::newRow("connect")        << "connect"      << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "connecting server..."    << "";
    QTest::newRow("index")          << "index"        << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "indexing files..."       << "";
    QTest::newRow("merge")          << "merge"        << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "Merge file changes..."   << "";
    // In fetch, rtState "fs" reports the file-object counts: 3 of 4 gives 75%. With a total of 0
    // the percentage is left off.
    QTest::newRow("file list")      << "fetch"        << "fs" << qint64(0) << qint64(0)  << 3 << 4 << 0  << "Downloading file list...75%" << "";
    QTest::newRow("file list, 0")   << "fetch"        << "fs" << qint64(0) << qint64(0)  << 0 << 0 << 0  << "Downloading file list..." << "";
    // rtState "data" reports the block counts: 45 of 100 gives 45%.
    QTest::newRow("files")          << "fetch"        << "data" << qint64(45) << qint64(100) << 0 << 0 << 0 << "Downloading files...45%" << "";
    QTest::newRow("files, total 0") << "fetch"        << "data" << qint64(0) << qint64(0) << 0 << 0 << 0 << "Downloading files..."    << "";
    // Any other rtState leaves stateStr as it was.
    QTest::newRow("other kind")     << "fetch"        << "check" << qint64(1) << qint64(2) << 0 << 0 << 0 << before                  << "";
    QTest::newRow("checkout")       << "checkout"     << "" << qint64(0)  << qint64(0)   << 0 << 0 << 0  << "Creating folder..."      << "";
    // Error keeps the old state text and sets the error text from the id. An unknown word keeps
    // stateStr but still clears the old error text, even with id 13.
    QTest::newRow("error")          << "error"        << "" << qint64(0)  << qint64(0)   << 0 << 0 << 13 << before                  << "Network error";
    QTest::newRow("unknown word")   << "sleeping"     << "" << qint64(0)  << qint64(0)   << 0 << 0 << 13 << before                  << "";
    // clang-format on
}

void TestRecords::cloneTaskTexts()
{
    QFETCH(QString, state);
    QFETCH(QString, rtState);
    QFETCH(qint64, blockDone);
    QFETCH(qint64, blockTotal);
    QFETCH(int, fsDone);
    QFETCH(int, fsTotal);
    QFETCH(int, error);
    QFETCH(QString, stateText);
    QFETCH(QString, errorText);

    CloneTask task;
    task.state = state;
    task.rtState = rtState;
    task.blockDone = blockDone;
    task.blockTotal = blockTotal;
    task.fsObjectsDone = fsDone;
    task.fsObjectsTotal = fsTotal;
    task.error = error;
    task.stateStr = QStringLiteral("before");
    // A text left from an earlier state goes unless the task is in error.
    task.errorStr = QStringLiteral("old error");
    task.updateStateStr();
    QCOMPARE(task.stateStr, stateText);
    QCOMPARE(task.errorStr, errorText);
}

void TestRecords::cloneTaskStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("cancelable");
    QTest::addColumn<bool>("displayable");
    QTest::addColumn<bool>("removable");
    // clang-format off
    QTest::newRow("init")         << "init"         << true  << true  << false;
    // Only some active states can be cancelled; "check server", "checkout", "merge" and
    // "canceling" cannot.
    QTest::newRow("check server") << "check server" << false << true  << false;
    QTest::newRow("fetch")        << "fetch"        << true  << true  << false;
    QTest::newRow("connect")      << "connect"      << true  << true  << false;
    QTest::newRow("index")        << "index"        << true  << true  << false;
    QTest::newRow("checkout")     << "checkout"     << false << true  << false;
    QTest::newRow("merge")        << "merge"        << false << true  << false;
    QTest::newRow("error")        << "error"        << true  << true  << false;
    QTest::newRow("canceling")    << "canceling"    << false << true  << false;
    // Finished tasks are not shown by the library views; the download
    // tasks list offers to remove them.
    QTest::newRow("done")         << "done"         << false << false << true;
    QTest::newRow("canceled")     << "canceled"     << false << false << true;
    // The state words are compared case-sensitively: "Init" is not cancelable as "init" is, yet it
    // stays displayable.
    QTest::newRow("case matters") << "Init"         << false << true  << false;
    // clang-format on
}

void TestRecords::cloneTaskStates()
{
    QFETCH(QString, state);
    QFETCH(bool, cancelable);
    QFETCH(bool, displayable);
    QFETCH(bool, removable);
    CloneTask task;
    task.state = state;
    QCOMPARE(task.isCancelable(), cancelable);
    QCOMPARE(task.isDisplayable(), displayable);
    QCOMPARE(task.isRemovable(), removable);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
