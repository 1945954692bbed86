// Linked into the programs of the thread-sanitizer build only (the test
// programs and the daemon they start; tv_tsan_annotate in CMakeLists.txt).
//
// glib's GMutex, GCond and GRWLock are built on futexes and on locks taken
// inside libglib, which the thread sanitizer does not see (libglib is not
// instrumented, but what it does through intercepted calls such as free and
// memcpy is checked; tsan.supp names the few races inside its own locking):
// every section guarded by one of them would look unguarded.
// This file defines the glib lock functions in the program itself, so that
// our code's calls land here (libglib's calls among its own functions do
// not: glib binds them internally); each one calls glib's own function and
// tells the sanitizer what it did. The queues hand data from one thread to
// another under such hidden locks, so a push is marked as a release of the
// queue and a pop as its acquire. Nothing here hides a report: the
// sanitizer sees the order that the locks and queues really make. (The
// daemon's worker pools are its own, on threads and locks the sanitizer
// sees.)
#include <dlfcn.h>
#include <glib.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename F> F real (const char *name)
{
    return reinterpret_cast<F> (dlsym (RTLD_NEXT, name));
}

#define REAL(name) static const auto real_##name = real<decltype (&name)> (#name)

void annotate_lock (void *m)
{
    __tsan_mutex_pre_lock (m, 0);
    __tsan_mutex_post_lock (m, 0, 0);
}

void annotate_unlock (void *m)
{
    __tsan_mutex_pre_unlock (m, 0);
    __tsan_mutex_post_unlock (m, 0);
}

// glib allocates the pthread lock behind a static GRWLock on its first use
// and publishes it with an atomic exchange inside libglib, which the
// sanitizer does not see: a second thread that takes the lock would seem to
// read memory the first thread wrote without order. Every new GError takes
// such a lock (the table of error domains), and two RPC threads can make the
// process's first errors at once. One error made before main, while the
// process has a single thread, allocates that lock early.
__attribute__ ((constructor)) void allocate_glib_error_lock ()
{
    g_error_free (g_error_new_literal (g_quark_from_static_string ("tv-tsan"), 0, ""));
}

} // namespace

extern "C" {

void g_mutex_lock (GMutex *mutex)
{
    REAL (g_mutex_lock);
    __tsan_mutex_pre_lock (mutex, 0);
    real_g_mutex_lock (mutex);
    __tsan_mutex_post_lock (mutex, 0, 0);
}

gboolean g_mutex_trylock (GMutex *mutex)
{
    REAL (g_mutex_trylock);
    __tsan_mutex_pre_lock (mutex, __tsan_mutex_try_lock);
    gboolean locked = real_g_mutex_trylock (mutex);
    __tsan_mutex_post_lock (
        mutex,
        locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void g_mutex_unlock (GMutex *mutex)
{
    REAL (g_mutex_unlock);
    __tsan_mutex_pre_unlock (mutex, 0);
    real_g_mutex_unlock (mutex);
    __tsan_mutex_post_unlock (mutex, 0);
}

void g_mutex_clear (GMutex *mutex)
{
    REAL (g_mutex_clear);
    __tsan_mutex_destroy (mutex, 0);
    real_g_mutex_clear (mutex);
}

void g_rw_lock_writer_lock (GRWLock *lock)
{
    REAL (g_rw_lock_writer_lock);
    __tsan_mutex_pre_lock (lock, 0);
    real_g_rw_lock_writer_lock (lock);
    __tsan_mutex_post_lock (lock, 0, 0);
}

void g_rw_lock_writer_unlock (GRWLock *lock)
{
    REAL (g_rw_lock_writer_unlock);
    __tsan_mutex_pre_unlock (lock, 0);
    real_g_rw_lock_writer_unlock (lock);
    __tsan_mutex_post_unlock (lock, 0);
}

void g_rw_lock_reader_lock (GRWLock *lock)
{
    REAL (g_rw_lock_reader_lock);
    __tsan_mutex_pre_lock (lock, __tsan_mutex_read_lock);
    real_g_rw_lock_reader_lock (lock);
    __tsan_mutex_post_lock (lock, __tsan_mutex_read_lock, 0);
}

void g_rw_lock_reader_unlock (GRWLock *lock)
{
    REAL (g_rw_lock_reader_unlock);
    __tsan_mutex_pre_unlock (lock, __tsan_mutex_read_lock);
    real_g_rw_lock_reader_unlock (lock);
    __tsan_mutex_post_unlock (lock, __tsan_mutex_read_lock);
}

void g_rw_lock_clear (GRWLock *lock)
{
    REAL (g_rw_lock_clear);
    __tsan_mutex_destroy (lock, 0);
    real_g_rw_lock_clear (lock);
}

void g_cond_wait (GCond *cond, GMutex *mutex)
{
    REAL (g_cond_wait);
    annotate_unlock (mutex);
    real_g_cond_wait (cond, mutex);
    annotate_lock (mutex);
}

gboolean g_cond_wait_until (GCond *cond, GMutex *mutex, gint64 end_time)
{
    REAL (g_cond_wait_until);
    annotate_unlock (mutex);
    gboolean signalled = real_g_cond_wait_until (cond, mutex, end_time);
    annotate_lock (mutex);
    return signalled;
}

void g_async_queue_push (GAsyncQueue *queue, gpointer data)
{
    REAL (g_async_queue_push);
    __tsan_release (queue);
    real_g_async_queue_push (queue, data);
}

void g_async_queue_push_front (GAsyncQueue *queue, gpointer data)
{
    REAL (g_async_queue_push_front);
    __tsan_release (queue);
    real_g_async_queue_push_front (queue, data);
}

gpointer g_async_queue_pop (GAsyncQueue *queue)
{
    REAL (g_async_queue_pop);
    gpointer data = real_g_async_queue_pop (queue);
    __tsan_acquire (queue);
    return data;
}

gpointer g_async_queue_try_pop (GAsyncQueue *queue)
{
    REAL (g_async_queue_try_pop);
    gpointer data = real_g_async_queue_try_pop (queue);
    if (data)
        __tsan_acquire (queue);
    return data;
}

gpointer g_async_queue_timeout_pop (GAsyncQueue *queue, guint64 timeout)
{
    REAL (g_async_queue_timeout_pop);
    gpointer data = real_g_async_queue_timeout_pop (queue, timeout);
    if (data)
        __tsan_acquire (queue);
    return data;
}

} // extern "C"
