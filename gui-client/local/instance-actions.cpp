/*
 * Do-nothing defaults of InstanceActions, plus the process-wide slot where the shell registers its
 * implementation and callers fetch it.
 */
#include "instance-actions.h"

#include "registered-interface.h"

void InstanceActions::activateMainWindow() { }

void InstanceActions::openLumivarUrl(const QUrl &) { }

namespace {
RegisteredInterface<InstanceActions> g_actions;
} // namespace

InstanceActions *instanceActions()
{
    return g_actions.get();
}

void setInstanceActions(InstanceActions *actions)
{
    g_actions.set(actions);
}
