#include "shell-actions.h"

#include "registered-interface.h"

void ShellActions::openPendingUrl() { }

int ShellActions::removeDirRecursively(const QString &)
{
    return -1;
}

namespace {
RegisteredInterface<ShellActions> g_shellActions;
} // namespace

ShellActions *shellActions()
{
    return g_shellActions.get();
}

void setShellActions(ShellActions *actions)
{
    g_shellActions.set(actions);
}
