/*
 * Builds the change events of a watched worktree and the reference-counted per-library status that
 * queues them. wt_status_add_event copies the paths into a new event and appends it to event_q
 * under q_lock; for a create/update with a path it then appends that path to active_paths under
 * ap_q_lock, unless it equals the tail. The two locks are never held together. The last
 * wt_status_unref frees both queues with their contents, then the mutexes.
 */
#include "wt-status.h"

#include "log.h"

#include <string.h>
#include <time.h>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_WATCH

WTEvent *wt_event_new (int type, const char *path, const char *new_path)
{
    WTEvent *event = g_new0 (WTEvent, 1);
    // Any int is stored; wt_event_type_to_str reports values outside the enum as "unknown".
    event->ev_type = static_cast<WTEventType> (type);
    // g_strdup returns NULL for NULL, so an absent path stays NULL, as an overflow event needs.
    event->path = g_strdup (path);
    event->new_path = g_strdup (new_path);
    return event;
}

void wt_event_free (WTEvent *event)
{
    if (!event)
        return;
    g_free (event->path);
    g_free (event->new_path);
    if (event->remain_files)
        g_queue_free_full (event->remain_files, g_free);
    g_free (event);
}

const char *wt_event_type_to_str (int type)
{
    switch (type) {
    case WT_EVENT_CREATE_OR_UPDATE:
        return "create/update";
    case WT_EVENT_DELETE:
        return "delete";
    case WT_EVENT_RENAME:
        return "rename";
    case WT_EVENT_OVERFLOW:
        return "overflow";
    case WT_EVENT_SCAN_DIR:
        return "scan dir";
    case WT_EVENT_WATCH_ERROR:
        return "watch error";
    default:
        return "unknown";
    }
}

LumvWTStatus *wt_status_new (const char *repo_id)
{
    LumvWTStatus *status = g_new0 (LumvWTStatus, 1);
    status->ref_count = 1;
    // NULL gives an empty id; g_strlcpy keeps at most 36 characters and a terminating zero.
    g_strlcpy (status->repo_id, repo_id ? repo_id : "", sizeof (status->repo_id));
    g_mutex_init (&status->q_lock);
    status->event_q = g_queue_new ();
    g_mutex_init (&status->ap_q_lock);
    status->active_paths = g_queue_new ();
    return status;
}

LumvWTStatus *wt_status_ref (LumvWTStatus *status)
{
    g_return_val_if_fail (status != NULL, NULL);
    g_atomic_int_inc (&status->ref_count);
    return status;
}

void wt_status_unref (LumvWTStatus *status)
{
    // Only the call that takes the count to zero goes on to free the status.
    if (!status || !g_atomic_int_dec_and_test (&status->ref_count))
        return;
    g_queue_free_full (status->event_q, reinterpret_cast<GDestroyNotify> (wt_event_free));
    g_queue_free_full (status->active_paths, g_free);
    g_mutex_clear (&status->q_lock);
    g_mutex_clear (&status->ap_q_lock);
    g_free (status);
}

void wt_status_add_event (LumvWTStatus *status, int type, const char *path, const char *new_path)
{
    g_return_if_fail (status != NULL);

    lumivar_debug ("Adding event: %s, %s %s\n", wt_event_type_to_str (type), path ? path : "",
                   new_path ? new_path : "");

    WTEvent *event = wt_event_new (type, path, new_path);
    g_mutex_lock (&status->q_lock);
    g_queue_push_tail (status->event_q, event);
    g_mutex_unlock (&status->q_lock);

    // Only create/update events that have a path feed active_paths.
    if (type != WT_EVENT_CREATE_OR_UPDATE || !path)
        return;
    g_mutex_lock (&status->ap_q_lock);
    const char *last = static_cast<const char *> (g_queue_peek_tail (status->active_paths));
    // Only the tail is compared: paths "a", "a" give one entry, while "a", "b", "a" give three.
    if (!last || strcmp (last, path) != 0)
        g_queue_push_tail (status->active_paths, g_strdup (path));
    g_mutex_unlock (&status->ap_q_lock);
}

void wt_status_touch (LumvWTStatus *status)
{
    g_atomic_int_set (&status->last_changed, (gint)time (NULL));
}
