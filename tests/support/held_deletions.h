/*
 * A file-system layer over the real one whose deletions of paths holding
 * a chosen text wait while the test holds them: what goes on while a
 * deletion is under way becomes visible, whatever the machine's speed.
 *
 * For tests that link the daemon's libraries (it needs fs-layer.h). The
 * object is never freed: sessions that were handed its layer are never
 * freed either, and a thread of theirs may still delete later.
 */
#ifndef TV_TEST_HELD_DELETIONS_H
#define TV_TEST_HELD_DELETIONS_H

#include <glib.h>
#include <string.h>

#include <string>

#include "fs-layer.h"

namespace tvtest {

class HeldDeletions {
public:
    /* Deletions of paths containing `marker`. */
    static HeldDeletions *make (const std::string &marker)
    {
        HeldDeletions *h = new HeldDeletions;
        h->m_marker = marker;
        h->m_layer.self = h;
        h->m_layer.fs = *lumv_fs_real ();
        h->m_layer.fs.unlink = held_unlink;
        h->m_layer.fs.destroy = [] (LumvFs *) {};
        return h;
    }

    LumvFs *fs () { return &m_layer.fs; }

    void hold ()
    {
        g_mutex_lock (&m_lock);
        m_held = true;
        g_mutex_unlock (&m_lock);
    }

    void release ()
    {
        g_mutex_lock (&m_lock);
        m_held = false;
        g_cond_broadcast (&m_cond);
        g_mutex_unlock (&m_lock);
    }

    /* Deletions waiting now. */
    int waiting ()
    {
        g_mutex_lock (&m_lock);
        int n = m_waiting;
        g_mutex_unlock (&m_lock);
        return n;
    }

private:
    struct Layer {
        LumvFs fs; /* first: the layer's functions get it */
        HeldDeletions *self;
    };

    static int held_unlink (LumvFs *fs, int dir_fd, const char *name, int flags)
    {
        HeldDeletions *h = reinterpret_cast<Layer *> (fs)->self;
        std::string path = name;
        if (dir_fd != AT_FDCWD) {
            char *dir = lumv_fs_fd_path (dir_fd);
            path = std::string (dir ? dir : "") + "/" + name;
            g_free (dir);
        }
        if (path.find (h->m_marker) != std::string::npos) {
            g_mutex_lock (&h->m_lock);
            h->m_waiting++;
            while (h->m_held)
                g_cond_wait (&h->m_cond, &h->m_lock);
            h->m_waiting--;
            g_mutex_unlock (&h->m_lock);
        }
        LumvFs *real = lumv_fs_real ();
        return real->unlink (real, dir_fd, name, flags);
    }

    HeldDeletions ()
    {
        g_mutex_init (&m_lock);
        g_cond_init (&m_cond);
    }

    Layer m_layer;
    std::string m_marker;
    GMutex m_lock;
    GCond m_cond;
    bool m_held = false;
    int m_waiting = 0;
};

} // namespace tvtest

#endif
