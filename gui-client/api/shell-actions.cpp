/*
 * Default ShellActions: opening does nothing and deletion always refuses.
 */
#include "shell-actions.h"

void ShellActions::openPendingUrl() { }

int ShellActions::removeDirRecursively(const QString &)
{
    return -1;
}
