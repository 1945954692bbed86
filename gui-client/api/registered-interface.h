/*
 * The slot that holds the one registered implementation of a process-wide
 * interface, a Collaborator kept in a global because no builder could hand
 * it in (gui-client/README.md lists the few there are and why):
 *
 *     namespace { RegisteredInterface<ApplicationContext> g_context; }
 *     ApplicationContext *applicationContext() { return g_context.get(); }
 *
 * Registering null puts the default back. Reading may happen on any thread;
 * registration happens at start-up (and in tests), before other threads ask.
 */
#ifndef TV_CLIENT_REGISTERED_INTERFACE_H
#define TV_CLIENT_REGISTERED_INTERFACE_H

#include "collaborator.h"

template<typename Interface>
using RegisteredInterface = Collaborator<Interface>;

#endif
