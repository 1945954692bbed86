/*
 * Chooses the one path a commit's changes are shown at. Only the first entry of each change list
 * is tried, each list in turn, and the worktree itself is the fallback.
 */
#include "tray-diff-reader.h"

#include "activity-requests.h"
#include "path-containment.h"
#include "paths.h"

namespace {

// `path` below the worktree, or empty when it is none or would leave it.
QString inside(const QString &worktree, const QString &path)
{
    return path.isEmpty() ? QString() : joinInsideFolder(worktree, path);
}

QString firstInside(const QString &worktree, const std::vector<QString> &paths)
{
    return paths.empty() ? QString() : inside(worktree, paths.front());
}

} // namespace

QString changedItemPath(const QString &worktree, const CommitDetails &details)
{
    // An empty list, or a first entry that would leave the worktree, moves on to the next list,
    // even when later entries of that list would qualify.
    for (const std::vector<QString> *shown :
         {&details.addedFiles, &details.modifiedFiles, &details.addedDirs}) {
        const QString path = firstInside(worktree, *shown);
        if (!path.isEmpty())
            return path;
    }
    if (!details.renamedFiles.empty()) {
        const QString path = inside(worktree, details.renamedFiles.front().second);
        if (!path.isEmpty())
            return path;
    }
    // A deleted item no longer exists, so the folder that held it is shown instead.
    for (const std::vector<QString> *gone : {&details.deletedFiles, &details.deletedDirs}) {
        const QString path = firstInside(worktree, *gone);
        if (!path.isEmpty())
            return getParentPath(path);
    }
    return worktree;
}
