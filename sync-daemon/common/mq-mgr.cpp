/*
 * Keeps one notification queue in a GLib hash table keyed by channel name: init creates the
 * channel, publish builds a {"type", "content"} JSON object and appends it, and pop takes the
 * oldest message. Each channel's mutex guards both its deque and its waiting_transfer pointer,
 * which is either null or points at an element still in the deque. Publish keeps that rule by
 * erasing the older report before appending, and pop clears the pointer when it hands that report
 * out. The queue holds one reference per queued message, and pop passes it to the caller.
 */
#include "mq-mgr.h"

#include "log.h"

#include <deque>
#include <mutex>

namespace {

// The hash table lookup takes no lock; the only insert is in lumv_mq_manager_init, which the
// header orders before other threads publish.
struct MqChannel {
    std::mutex lock;
    std::deque<json_t *> messages;
    /* The "transfer" report in `messages`, if one waits. */
    json_t *waiting_transfer = nullptr;
};

// Destroy function of the table; waiting_transfer is one of the queued messages, so it needs no
// separate decref.
void channel_free (gpointer p)
{
    MqChannel *chan = static_cast<MqChannel *> (p);
    for (json_t *msg : chan->messages)
        json_decref (msg);
    delete chan;
}

MqChannel *notification_channel (LumvMqManager *mgr)
{
    return static_cast<MqChannel *> (g_hash_table_lookup (mgr->chans, LUMIVAR_NOTIF_CHAN));
}

} // namespace

LumvMqManager *lumv_mq_manager_new (void)
{
    LumvMqManager *mgr = g_new0 (LumvMqManager, 1);
    mgr->chans = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, channel_free);
    return mgr;
}

int lumv_mq_manager_init (LumvMqManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    // A second init keeps the existing channel and its messages.
    if (!notification_channel (mgr))
        g_hash_table_insert (mgr->chans, g_strdup (LUMIVAR_NOTIF_CHAN), new MqChannel);
    return 0;
}

void lumv_mq_manager_publish_notification (LumvMqManager *mgr, const char *type,
                                           const char *content)
{
    g_return_if_fail (mgr != nullptr);

    MqChannel *chan = notification_channel (mgr);
    if (!chan) {
        g_warning ("Unkonwn message channel %s.\n", LUMIVAR_NOTIF_CHAN);
        return;
    }
    if (!type || !content) {
        g_warning ("type and content should not be NULL.\n");
        return;
    }

    json_t *msg = json_object ();
    json_object_set_new (msg, "type", json_string (type));
    json_object_set_new (msg, "content", json_string (content));
    // json_string gives NULL for text that is not valid UTF-8, and json_object_set_new then stores
    // nothing, so a missing member here means the input was refused.
    if (!json_string_value (json_object_get (msg, "type")) ||
        !json_string_value (json_object_get (msg, "content"))) {
        g_warning ("Notification type or content is not valid UTF-8.\n");
        json_decref (msg);
        return;
    }

    std::lock_guard<std::mutex> guard (chan->lock);
    if (g_strcmp0 (type, LUMIVAR_NOTIF_TRANSFER) == 0) {
        if (chan->waiting_transfer) {
            // Example: queue [A, T1, B] with T1 waiting; publishing T2 erases T1 by pointer
            // identity and appends, giving [A, B, T2].
            for (auto it = chan->messages.begin (); it != chan->messages.end (); ++it) {
                if (*it == chan->waiting_transfer) {
                    chan->messages.erase (it);
                    break;
                }
            }
            json_decref (chan->waiting_transfer);
        }
        chan->waiting_transfer = msg;
    }
    chan->messages.push_back (msg);
}

json_t *lumv_mq_manager_pop_message (LumvMqManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, nullptr);

    MqChannel *chan = notification_channel (mgr);
    if (!chan)
        return nullptr;

    std::lock_guard<std::mutex> guard (chan->lock);
    if (chan->messages.empty ())
        return nullptr;
    json_t *msg = chan->messages.front ();
    chan->messages.pop_front ();
    // Once the waiting report is handed out, the next transfer report is appended without erasing
    // anything.
    if (msg == chan->waiting_transfer)
        chan->waiting_transfer = nullptr;
    return msg;
}
