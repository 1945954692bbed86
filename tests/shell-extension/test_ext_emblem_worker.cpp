// The module's emblem worker on its own: what it asks, in which order, and
// what each answer carries back to the main loop. The ask is held at a gate
// so that jobs wait in the queues while the test adds more.
#include "nautilus/emblem-worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using exthost::EmblemAnswer;
using exthost::EmblemJob;
using exthost::EmblemWorker;

// The answers delivered on the main loop (this thread).
std::vector<EmblemAnswer> g_answers;

void collect (EmblemAnswer &answer)
{
    g_answers.push_back (answer);
}

// An ask that holds every question until opened, and counts them.
class Gate {
public:
    std::string ask (const std::string &path)
    {
        std::unique_lock<std::mutex> lock (m_mutex);
        m_asked.push_back (path);
        m_changed.notify_all ();
        m_changed.wait (lock, [this] { return m_open; });
        return "tindervale-synced";
    }
    void waitAsked (size_t count)
    {
        std::unique_lock<std::mutex> lock (m_mutex);
        m_changed.wait (lock, [&] { return m_asked.size () >= count; });
    }
    void open ()
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_open = true;
        m_changed.notify_all ();
    }
    std::vector<std::string> asked ()
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
    bool m_open = false;
};

// Runs the main loop until `count` answers came or 5 s passed.
void waitAnswers (size_t count)
{
    const auto end = std::chrono::steady_clock::now () + std::chrono::seconds (5);
    while (g_answers.size () < count && std::chrono::steady_clock::now () < end) {
        while (g_main_context_iteration (nullptr, FALSE)) {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

TEST (ExtEmblemWorker, AReaskMergedIntoAWaitingOneKeepsTheFlagsOfBoth)
{
    // Each row queues two re-asks of one path while the worker is busy:
    // they are asked once, with the recheck flag of either.
    struct Case {
        const char *name;
        bool first;
        bool second;
    };
    for (const Case &row :
         {Case{"plain, then after a change", false, true},
          Case{"after a change, then plain", true, false}, Case{"plain twice", false, false}}) {
        SCOPED_TRACE (row.name);
        g_answers.clear ();
        Gate gate;
        EmblemWorker worker ([&gate] (const std::string &path, bool) { return gate.ask (path); },
                             collect);
        worker.queue (EmblemJob{"/busy", false, nullptr, false});
        gate.waitAsked (1);
        worker.queue (EmblemJob{"/lib/a", false, nullptr, row.first});
        worker.queue (EmblemJob{"/lib/a", false, nullptr, row.second});
        gate.open ();
        waitAnswers (2);
        // Nothing more comes.
        worker.stop ();
        while (g_main_context_iteration (nullptr, FALSE)) {
        }
        EXPECT_EQ (gate.asked (), (std::vector<std::string>{"/busy", "/lib/a"}));
        ASSERT_EQ (g_answers.size (), 2u);
        EXPECT_EQ (g_answers[1].job.path, "/lib/a");
        EXPECT_EQ (g_answers[1].job.recheck, row.first || row.second) << "recheck";
    }
}

} // namespace
