/*
 * Stand-ins for the daemon of the download tasks, sync errors and
 * download-library dialogs: the daemon as tables in the test process
 * behind the client's own DaemonService (FakeLibraryDaemon), filled with
 * the records the tests build (cloneTaskOf, syncErrorOf), and the calls it
 * received read back from the tables.
 *
 *     FakeLibraryDaemon daemon;                     // serves, connected
 *     daemon.setTasks({cloneTaskOf("a", "Docs", "done")});
 *     CloneTasksDialog dialog(daemon.service());
 *     QTRY_COMPARE(dialog.model()->rowCount(), 1);
 */
#ifndef TV_CLIENT_TEST_LIBRARY_DIALOG_FAKES_H
#define TV_CLIENT_TEST_LIBRARY_DIALOG_FAKES_H

#include "clone-task.h"
#include "file-sync-error.h"
#include "modal-runner.h"
#include "repo-clone-options.h"
#include "sync-error-texts.h"
#include "table-daemon-service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStringList>

#include <functional>
#include <vector>

inline CloneTask cloneTaskOf(const QString &id, const QString &name, const QString &state,
                             const QString &worktree = QString())
{
    CloneTask task;
    task.repoId = id;
    task.repoName = name;
    task.state = state;
    task.worktree = worktree.isNull() ? "/home/ann/" + name : worktree;
    task.updateStateStr();
    return task;
}

inline FileSyncError syncErrorOf(int id, const QString &repoName, const QString &path,
                                 int errorId = 3, qint64 timestamp = 1700000000)
{
    FileSyncError error;
    error.id = id;
    error.repoId = "repo-" + repoName;
    error.repoName = repoName;
    error.path = path;
    error.errorId = errorId;
    error.timestamp = timestamp;
    error.errorStr = syncErrorText(errorId);
    return error;
}

class FakeLibraryDaemon : public tvtest::TableDaemonService
{
public:
    using TableDaemonService::TableDaemonService;

    // The daemon's download tasks, in order: their library, name, folder,
    // state and error (a fetching task's figures as its transfer).
    void setTasks(const std::vector<CloneTask> &tasks)
    {
        tables.set([&tasks](tvtest::DaemonTables::State &s) {
            s.cloneTasks.clear();
            s.transfers.clear();
            for (const CloneTask &task : tasks) {
                tvtest::TableCloneTask row;
                row.repoId = task.repoId;
                row.repoName = task.repoName;
                row.worktree = task.worktree;
                row.state = task.state;
                row.error = task.error;
                s.cloneTasks.push_back(row);
                if (!task.rtState.isEmpty())
                    s.transfers[task.repoId] = {task.rtState,       0,
                                                task.blockDone,     task.blockTotal,
                                                task.fsObjectsDone, task.fsObjectsTotal};
            }
        });
    }

    // The daemon's file sync errors, newest first.
    void setErrors(const std::vector<FileSyncError> &errors)
    {
        tables.set([&errors](tvtest::DaemonTables::State &s) {
            s.syncErrors.clear();
            for (const FileSyncError &e : errors)
                s.syncErrors.push_back(
                        {e.id, e.repoId, e.repoName, e.path, e.errorId, e.timestamp});
        });
    }
    std::vector<tvtest::TableSyncError> errors() const { return tables.get().syncErrors; }

    // A library the daemon syncs into `worktree`.
    void addLibrary(const QString &id, const QString &worktree)
    {
        tvtest::TableLibrary library;
        library.id = id;
        library.name = id;
        library.worktree = worktree;
        tables.addLibrary(library);
    }

    // What the commands sent, in order: the library ids of cancelled and
    // removed tasks, the ids of the errors asked to be deleted.
    QStringList cancelled() const { return firstArguments("lumivar_cancel_clone_task"); }
    QStringList removed() const { return firstArguments("lumivar_remove_clone_task"); }
    QList<int> deleteAttempts() const
    {
        QList<int> ids;
        for (const QString &id : firstArguments("lumivar_del_file_sync_error_by_id"))
            ids.append(id.toInt());
        return ids;
    }
    int taskReads() const { return tables.calls("lumivar_get_clone_tasks"); }
    int errorReads() const { return tables.calls("lumivar_get_file_sync_errors"); }

    // Makes the daemon refuse every download with `error` (empty: take them).
    void refuseDownloads(const QString &error)
    {
        tables.fail("lumivar_download", error);
        tables.fail("lumivar_clone", error);
    }

private:
    QStringList firstArguments(const QString &function) const
    {
        QStringList ids;
        for (const tvtest::DaemonTables::Call &call : tables.callLog())
            if (call.function == function)
                ids.append(call.args.value(0));
        return ids;
    }
};

// The dialogs' tests name the daemon by the dialog they test.
using FakeCloneTasksDaemon = FakeLibraryDaemon;
using FakeSyncErrorsDaemon = FakeLibraryDaemon;
using FakeDownloadRepoDaemon = FakeLibraryDaemon;

// Answers every modal dialog by rejecting it, after recording a message
// box's text in `boxes` and clicking the first of `answers` on it (taken
// from the list; null or empty: none).
inline void recordBoxes(QStringList *boxes, QStringList *answers = nullptr);

// Clicks the button of a message box whose text is `text` ("Yes", "No",
// "Cancel", "OK"); false when it has none.
inline bool clickBoxButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

inline void recordBoxes(QStringList *boxes, QStringList *answers)
{
    setModalRunner([boxes, answers](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            boxes->append(box->text());
            if (answers && !answers->isEmpty())
                clickBoxButton(box, answers->takeFirst());
        }
        dialog->reject();
        return int(QDialog::Rejected);
    });
}

#endif
