/*
 * Reads the daemon's clone-task objects into Qt values and derives their display texts and state
 * predicates. The constructor copies the object's strings as UTF-8 along with its error id.
 * updateStateStr then maps the state word to a translated status line: for "fetch" it uses the
 * transfer kind and counters, and for "error" it uses the error text. The predicates and
 * sameCloneTask are plain comparisons of the state word and the fields.
 */
#include "clone-task.h"

#include "sync-error-texts.h"
#include "transfer-progress.h"

#include <lumivar-clone-task.h>

#include <QObject>

namespace {

// "%1%" with the percentage of done in total, or nothing while the total
// is unknown.
QString percentText(qint64 done, qint64 total)
{
    // A total of 0 means the figures are not known yet, so no percentage is shown instead of one
    // computed from them.
    if (total == 0)
        return QString();
    return QStringLiteral("%1%").arg(transferPercentage(done, total));
}

} // namespace

CloneTask::CloneTask(LumivarCloneTask *task)
    : repoId(QString::fromUtf8(lumivar_clone_task_get_repo_id(task))),
      repoName(QString::fromUtf8(lumivar_clone_task_get_repo_name(task))),
      worktree(QString::fromUtf8(lumivar_clone_task_get_worktree(task))),
      state(QString::fromUtf8(lumivar_clone_task_get_state(task))),
      error(lumivar_clone_task_get_error(task))
{ }

void CloneTask::updateStateStr()
{
    // clang-format off
    static const struct { const char *state; const char *text; } fixed[] = {
        {"init",         QT_TRANSLATE_NOOP("QObject", "initializing...")},
        {"check server", QT_TRANSLATE_NOOP("QObject", "checking server info...")},
        {"done",         QT_TRANSLATE_NOOP("QObject", "Done")},
        {"canceling",    QT_TRANSLATE_NOOP("QObject", "Canceling")},
        {"canceled",     QT_TRANSLATE_NOOP("QObject", "Canceled")},
        {"connect",      QT_TRANSLATE_NOOP("QObject", "connecting server...")},
        {"index",        QT_TRANSLATE_NOOP("QObject", "indexing files...")},
        {"merge",        QT_TRANSLATE_NOOP("QObject", "Merge file changes...")},
    };
    // clang-format on

    bool known = false;
    // The loop does not break; each state word appears once in the table, so at most one row sets
    // stateStr.
    for (const auto &row : fixed) {
        if (state == QLatin1String(row.state)) {
            stateStr = QObject::tr(row.text);
            known = true;
        }
    }
    if (!known && state == QLatin1String("fetch")) {
        // A "fetch" with any other rtState leaves stateStr unchanged.
        if (rtState == QLatin1String("fs"))
            stateStr = QObject::tr("Downloading file list...")
                       + percentText(fsObjectsDone, fsObjectsTotal);
        else if (rtState == QLatin1String("data"))
            stateStr = QObject::tr("Downloading files...") + percentText(blockDone, blockTotal);
    } else if (!known && state == QLatin1String("checkout")) {
        // checkoutTotal is 0 unless something sets it, so percentText adds nothing here.
        stateStr = QObject::tr("Creating folder...") + percentText(checkoutDone, checkoutTotal);
    } else if (!known && state == QLatin1String("error")) {
        errorStr = syncErrorText(error);
    }

    // Every state but "error" ends with no error text, and a text of "ok" also counts as no error.
    if (state != QLatin1String("error") || errorStr == QLatin1String("ok"))
        errorStr.clear();
}

bool CloneTask::isCancelable() const
{
    // "error" is included, so a failed download can be canceled before it is removed.
    static const char *const cancelable[] = {"init", "connect", "index", "fetch", "error"};
    for (const char *word : cancelable) {
        if (state == QLatin1String(word))
            return true;
    }
    return false;
}

bool CloneTask::isDisplayable() const
{
    return state != QLatin1String("canceled") && state != QLatin1String("done");
}

bool CloneTask::isRemovable() const
{
    // This is exactly the negation of isDisplayable.
    return state == QLatin1String("done") || state == QLatin1String("canceled");
}

bool sameCloneTask(const CloneTask &a, const CloneTask &b)
{
    // The checkout counters are not compared.
    return a.repoId == b.repoId && a.repoName == b.repoName && a.worktree == b.worktree
           && a.state == b.state && a.rtState == b.rtState && a.errorStr == b.errorStr
           && a.error == b.error && a.stateStr == b.stateStr && a.blockDone == b.blockDone
           && a.blockTotal == b.blockTotal && a.fsObjectsDone == b.fsObjectsDone
           && a.fsObjectsTotal == b.fsObjectsTotal;
}
