/*
 * Change events of a watched worktree and the per-library status that
 * queues them.
 *
 * The worktree monitor creates one LumvWTStatus per watched library and
 * appends events to it from its thread; the sync manager reads the time
 * stamps on the main loop; the commit's pass drains the two queues on the
 * commit job's thread. Each queue has its own lock: take it around every
 * pop, peek or push, and never hold it while handling an event.
 *
 * Calling sequence: wt_status_new (monitor), wt_status_add_event (monitor,
 * any number of times), wt_status_ref / wt_status_unref by whoever keeps
 * the status; the last unref frees it with whatever is still queued.
 *
 * There are no errors: allocation failures end the process (glib).
 */
#ifndef LUMV_WT_STATUS_H
#define LUMV_WT_STATUS_H

#include <glib.h>

typedef enum {
    WT_EVENT_CREATE_OR_UPDATE = 0,
    WT_EVENT_DELETE = 1,
    WT_EVENT_RENAME = 2,
    /* Handled by the commit's pass; the monitor never queues it. */
    WT_EVENT_ATTRIB = 3,
    /* The kernel lost changes: the next commit scans the whole worktree. */
    WT_EVENT_OVERFLOW = 4,
    WT_EVENT_SCAN_DIR = 5,
    /* Handled by the commit's pass (sync error 40 for the path); the
     * monitor reports watch failures itself and never queues it. */
    WT_EVENT_WATCH_ERROR = 6,
} WTEventType;

typedef struct WTEvent {
    WTEventType ev_type;
    /* Worktree-relative and '/'-separated; "" is the worktree itself; NULL
     * for an overflow. */
    char *path;
    /* The target of a rename, else NULL. */
    char *new_path;
    /* Paths still to add after a partial commit (owned strings), or NULL;
     * set only by the commit's pass. */
    GQueue *remain_files;
} WTEvent;

/* The state of one watched library. Reference counted: the monitor's watch
 * holds one reference, lumv_wt_monitor_get_worktree_status hands out more,
 * so a status stays valid after its library is unwatched. */
typedef struct LumvWTStatus {
    /* Atomic. */
    gint ref_count;
    char repo_id[37];
    /* Seconds; written on the main loop, read there and by the monitor
     * (g_atomic_int); 0 until the sync manager first decides to commit. */
    gint last_check;
    /* Seconds; set by the monitor after every change; use g_atomic_int. */
    gint last_changed;
    /* Set by the commit's pass when it stops for a partial commit with work
     * left, cleared when it has drained the queue; read on the main loop;
     * use g_atomic_int. */
    gint partial_commit;

    /* Guards event_q. */
    GMutex q_lock;
    /* WTEvent *, appended at the tail by the monitor, drained from the head
     * by the commit's pass. */
    GQueue *event_q;

    /* Guards active_paths. */
    GMutex ap_q_lock;
    /* char *, the paths of create/update events; a path equal to the last
     * entry is not added again. */
    GQueue *active_paths;
} LumvWTStatus;

/* A new event with copies of `path` and `new_path` (either may be NULL). */
WTEvent *wt_event_new (int type, const char *path, const char *new_path);

/* Frees the event, its strings and its remaining-files queue; NULL is
 * allowed. */
void wt_event_free (WTEvent *event);

/* The word for an event type in logs: "create/update", "delete",
 * "rename", "overflow", "scan dir", "watch error", else "unknown". */
const char *wt_event_type_to_str (int type);

/* A status for `repo_id` with one reference, zero times and empty queues. */
LumvWTStatus *wt_status_new (const char *repo_id);

/* One more reference to `status`; returns it. */
LumvWTStatus *wt_status_ref (LumvWTStatus *status);

/* Drops a reference; the last one frees the status and what it queues.
 * NULL is allowed. */
void wt_status_unref (LumvWTStatus *status);

/* Appends a new event (copies of the paths) to the event queue; the path
 * of a create/update event also goes to the changed-path queue unless it
 * equals that queue's last entry. */
void wt_status_add_event (LumvWTStatus *status, int type, const char *path, const char *new_path);

/* Sets the last-change time to now. */
void wt_status_touch (LumvWTStatus *status);

#endif
