/*
 * CloneTask: a download of a library into a local folder, as the
 * download-tasks views show it: the daemon's clone-task object
 * (LumivarCloneTask) read into Qt values, its transfer figures and its
 * display texts.
 *
 * The RPC client (lumivar-rpc-client.h, getCloneTasks) builds the records:
 * the object's fields, then for a task in state "fetch" the figures of its
 * transfer (rtState, blocks or fs objects), then updateStateStr. A plain
 * copyable value; every number starts at 0 and every text empty.
 *
 * State words of the daemon: "init", "check server", "fetch", "done",
 * "error", "canceling", "canceled", "connect", "index", "checkout",
 * "merge". A finished task ("done", "canceled") stays in the daemon's list
 * until the user removes it (LumivarRpcClient::removeCloneTask) or a new
 * download of the same library replaces it; the library views show only
 * displayable tasks, the download tasks list shows them all.
 */
#ifndef TV_CLIENT_CLONE_TASK_H
#define TV_CLIENT_CLONE_TASK_H

#include <QString>

typedef struct _LumivarCloneTask LumivarCloneTask;

class CloneTask
{
public:
    QString repoId;
    QString repoName;
    // The local folder the library is downloaded into.
    QString worktree;
    // The daemon's state word.
    QString state;
    // The kind of the running transfer ("fs", "data", ...), while fetching.
    QString rtState;
    // The text of `error`, for a task in state "error".
    QString errorStr;
    // A sync error id.
    int error = 0;
    QString stateStr;
    qint64 blockDone = 0;
    qint64 blockTotal = 0;
    int fsObjectsDone = 0;
    int fsObjectsTotal = 0;
    // Nothing fills these yet; "checkout" shows a percentage once something
    // does.
    int checkoutDone = 0;
    int checkoutTotal = 0;

    CloneTask() = default;
    // The record of the daemon's object: state, error, library and folder.
    explicit CloneTask(LumivarCloneTask *task);

    // Sets stateStr and errorStr from the state and the transfer figures,
    // e.g. "Downloading files...45%". Translated in the context "QObject".
    void updateStateStr();

    // The task can still be canceled: "init", "connect", "index", "fetch"
    // or "error".
    bool isCancelable() const;
    // Neither "done" nor "canceled".
    bool isDisplayable() const;
    // The task has ended and may leave the daemon's list: "done" or
    // "canceled" (a failed one is cancelled first).
    bool isRemovable() const;
    bool isValid() const { return !repoId.isEmpty(); }
};

// True when two tasks show the same: library, folder, state and its texts,
// error and transfer figures.
bool sameCloneTask(const CloneTask &a, const CloneTask &b);

#endif
