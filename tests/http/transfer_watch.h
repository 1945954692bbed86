/*
 * Reads a library's transfer task as the client does (the RPC function
 * lumivar_find_transfer_task), from a thread of its own while the test
 * runs the main loop and the task's threads move, and keeps every reading.
 *
 *   TransferWatch watch (repo_id);
 *   ... run the transfer to its end ...
 *   std::vector<TransferReading> seen = watch.stop ();
 */
#ifndef TV_TEST_TRANSFER_WATCH_H
#define TV_TEST_TRANSFER_WATCH_H

#include "rpc-functions.h"

#include <glib-object.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

/* One answer of lumivar_find_transfer_task. */
struct TransferReading {
    std::string ttype, rt_state;
    int fs_total = 0, fs_done = 0;
    gint64 block_total = 0, block_done = 0;
};

class TransferWatch {
public:
    explicit TransferWatch (std::string repo_id) : m_repo_id (std::move (repo_id))
    {
        m_thread = std::thread ([this] { watch (); });
    }
    ~TransferWatch () { stop (); }

    /* Ends the readings; every answer read, in order. */
    std::vector<TransferReading> stop ()
    {
        m_stop = true;
        if (m_thread.joinable ())
            m_thread.join ();
        return m_readings;
    }

private:
    void watch ()
    {
        while (!m_stop) {
            if (GObject *obj = lumivar_find_transfer_task (m_repo_id.c_str (), nullptr)) {
                TransferReading r;
                char *ttype = nullptr, *rt_state = nullptr;
                g_object_get (obj, "ttype", &ttype, "rt-state", &rt_state, "fs-objects-total",
                              &r.fs_total, "fs-objects-done", &r.fs_done, "block-total",
                              &r.block_total, "block-done", &r.block_done, nullptr);
                r.ttype = ttype ? ttype : "";
                r.rt_state = rt_state ? rt_state : "";
                g_free (ttype);
                g_free (rt_state);
                g_object_unref (obj);
                m_readings.push_back (r);
            }
            /* The client asks about once a second; this asks often enough to
             * see every step of a short test transfer. */
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    std::string m_repo_id;
    std::atomic<bool> m_stop{false};
    std::vector<TransferReading> m_readings;
    std::thread m_thread;
};

} // namespace tvtest

#endif
