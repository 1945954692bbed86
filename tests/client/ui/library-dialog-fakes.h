/*
 * Stand-ins for the daemon questions of the download tasks, sync errors and
 * download-library dialogs: each answers at once from what the test set
 * (or holds its answers while `hold` is set, until release()), and records
 * what it was asked.
 *
 *     FakeCloneTasksDaemon daemon;
 *     daemon.tasks = {cloneTaskOf("a", "Docs", "done")};
 *     CloneTasksDialog dialog(&daemon);
 */
#ifndef TV_CLIENT_TEST_LIBRARY_DIALOG_FAKES_H
#define TV_CLIENT_TEST_LIBRARY_DIALOG_FAKES_H

#include "clone-tasks-daemon.h"
#include "download-repo-daemon.h"
#include "modal-runner.h"
#include "sync-errors-daemon.h"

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
    error.errorStr = QString("error %1").arg(errorId);
    return error;
}

class FakeCloneTasksDaemon : public CloneTasksDaemon
{
public:
    std::vector<CloneTask> tasks;
    bool readFails = false;
    // Ids whose cancel or remove the daemon refuses, with this message.
    QSet<QString> refused;
    QString refusal = "Task is still running";
    int reads = 0;
    QStringList cancelled;
    QStringList removed;

    void readTasks(std::function<void(const CloneTasksReply &)> done) override
    {
        ++reads;
        CloneTasksReply reply;
        reply.ok = !readFails;
        if (reply.ok)
            reply.tasks = tasks;
        done(reply);
    }
    void cancelTask(const QString &repoId,
                    std::function<void(const DaemonCallResult &)> done) override
    {
        cancelled.append(repoId);
        done(answer(repoId));
    }
    void removeTask(const QString &repoId,
                    std::function<void(const DaemonCallResult &)> done) override
    {
        removed.append(repoId);
        done(answer(repoId));
    }
    void removeTasks(const QStringList &repoIds,
                     std::function<void(const std::vector<DaemonCallResult> &)> done) override
    {
        std::vector<DaemonCallResult> results;
        for (const QString &id : repoIds) {
            removed.append(id);
            results.push_back(answer(id));
        }
        done(results);
    }

private:
    DaemonCallResult answer(const QString &repoId)
    {
        DaemonCallResult result;
        result.answered = true;
        result.result = refused.contains(repoId) ? -1 : 0;
        if (result.result < 0)
            result.error = refusal;
        return result;
    }
};

class FakeSyncErrorsDaemon : public SyncErrorsDaemon
{
public:
    std::vector<FileSyncError> errors;
    bool readFails = false;
    // Ids whose deletion fails.
    QSet<int> undeletable;
    int reads = 0;
    QList<int> deleteAttempts;
    // Held reads, answered by release().
    bool hold = false;
    std::vector<std::function<void()>> held;
    QHash<QString, QString> worktrees;

    void readErrors(int limit, std::function<void(const SyncErrorsReply &)> done) override
    {
        ++reads;
        auto answer = [this, limit, done] {
            SyncErrorsReply reply;
            reply.ok = !readFails;
            if (reply.ok) {
                for (const FileSyncError &e : errors) {
                    if (int(reply.errors.size()) < limit)
                        reply.errors.push_back(e);
                }
            }
            done(reply);
        };
        if (hold)
            held.push_back(answer);
        else
            answer();
    }
    void release()
    {
        hold = false;
        auto answers = std::move(held);
        held.clear();
        for (auto &answer : answers)
            answer();
    }
    void deleteErrors(const QList<int> &ids,
                      std::function<void(const SyncErrorsDeleted &)> done) override
    {
        SyncErrorsDeleted result;
        for (int id : ids) {
            deleteAttempts.append(id);
            if (undeletable.contains(id)) {
                result.failed = true;
                break;
            }
            errors.erase(std::remove_if(errors.begin(), errors.end(),
                                        [id](const FileSyncError &e) { return e.id == id; }),
                         errors.end());
            ++result.deleted;
        }
        done(result);
    }
    void findLocalRepo(const QString &repoId, std::function<void(const LocalRepo &)> done) override
    {
        LocalRepo repo;
        if (worktrees.contains(repoId)) {
            repo.id = repoId;
            repo.worktree = worktrees.value(repoId);
        }
        done(repo);
    }
};

class FakeDownloadRepoDaemon : public DownloadRepoDaemon
{
public:
    struct Call
    {
        bool clone = false;
        RepoCloneOptions options;
    };
    std::vector<Call> calls;
    // The daemon's refusal; empty: accepted.
    QString refusal;

    void addDownloadTask(bool clone, const RepoCloneOptions &options,
                         std::function<void(const DaemonCallResult &)> done) override
    {
        calls.push_back({clone, options});
        DaemonCallResult result;
        result.answered = true;
        result.result = refusal.isEmpty() ? 0 : -1;
        result.error = refusal;
        done(result);
    }
};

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
