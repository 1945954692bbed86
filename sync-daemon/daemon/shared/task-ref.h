/*
 * How a job, a server query or a loop event names the task that started
 * it. Such a callback may run after the task has ended and a newer task of
 * the same library has taken its place in the manager's table, so it keeps
 * no pointer to the task: it keeps the manager, the library id and the
 * task's serial number, and looks the task up again when it runs. The
 * lookup (each manager's own) gives the library's current task only while
 * its serial is still the one named.
 *
 * The callback owns the reference: TaskRef<M> *ref = new TaskRef<M>{...};
 * ... delete ref, also when the job or query cannot be started.
 */
#ifndef LUMV_TASK_REF_H
#define LUMV_TASK_REF_H

#include <glib.h>

#include <string>

template <typename Manager> struct TaskRef {
    Manager *mgr;
    std::string repo_id;
    guint serial;
};

#endif
