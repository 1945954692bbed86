/*
 * EmblemWorker: the module's one thread that asks the extension library
 * for emblems, so that the file manager's main thread never waits for the
 * desktop client.
 *
 *     EmblemWorker worker (ask, answered);       // starts the thread
 *     worker.queue (EmblemJob{path, isFolder, handle, false});
 *     ...answered (answer) runs on the main thread for each job asked
 *     worker.stop ();                            // joins; jobs still queued are dropped
 *
 * Two queues: the file manager's own requests (a job with a handle, each
 * asked in its turn) go before the re-asks of files it shows already (a
 * job without one; a re-ask of a path that waits already is merged into
 * the waiting one, which then carries the recheck flag of either). `ask`
 * runs on the worker; `answered` runs on the thread of the default main
 * context (the file manager's main thread), which must be the thread that
 * makes, stops and destroys the worker. The answers go back through a
 * queue of the worker's own and an event descriptor that the main context
 * watches: the worker thread never touches the main context itself, whose
 * locks are glib's. Answers sent but not yet taken when stop is called are
 * delivered by stop.
 */
#ifndef TV_EXT_NAUTILUS_EMBLEM_WORKER_H
#define TV_EXT_NAUTILUS_EMBLEM_WORKER_H

// glib's own headers first: under C++ they hold templates.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <thread>

namespace exthost {

struct EmblemJob {
    std::string path;
    bool isFolder = false;
    // The file manager's pending request; null for a re-ask.
    NautilusOperationHandle *handle = nullptr;
    // A re-ask after a change was named: to be asked again later when the
    // answer has not changed.
    bool recheck = false;
};

struct EmblemAnswer {
    EmblemJob job;
    // Empty: no emblem.
    std::string emblem;
    // False when the client could not be asked: `emblem` means nothing.
    bool known = true;
};

class EmblemWorker {
public:
    // The emblem ("" for none); nothing when the client could not be asked.
    using Ask = std::function<std::optional<std::string> (const std::string &path, bool isFolder)>;
    using Answered = void (*) (EmblemAnswer &answer);

    EmblemWorker (Ask ask, Answered answered);
    // Stops first.
    ~EmblemWorker ();
    EmblemWorker (const EmblemWorker &) = delete;
    EmblemWorker &operator= (const EmblemWorker &) = delete;

    void queue (EmblemJob job);
    // Waits for the job being asked, if any; nothing is asked after it.
    // Delivers the answers not taken yet.
    void stop ();

private:
    void run ();
    static gboolean onAnswers (gint fd, GIOCondition condition, gpointer self);
    void deliverAnswers ();

    const Ask m_ask;
    const Answered m_answered;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<EmblemJob> m_requests;
    std::deque<EmblemJob> m_reasks;
    // The paths of m_reasks, with the recheck flag of every re-ask merged
    // into the waiting one; the job takes it when it is asked.
    std::map<std::string, bool> m_queued;
    bool m_stopping = false;
    // Answers on their way to the main thread, and the descriptor that
    // wakes it.
    std::mutex m_answersMutex;
    std::deque<EmblemAnswer> m_answers;
    int m_wakeFd = -1;
    guint m_answerSource = 0;
    std::thread m_thread;
};

} // namespace exthost

#endif
