/*
 * Drives many calls at once, from separate clients and from threads sharing one client, to check
 * that each reply reaches the caller that asked for it. A third test fills the server to
 * ZENDEL_MAX_CONNECTIONS with raw connections and checks that one more is refused and that a freed
 * slot is reused.
 */
#include "test_service.h"
#include "zendel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zt;

namespace {

class Concurrency : public ServerTest {};

// Each call's reply depends on who asked and when, so a reply that reached
// the wrong caller or came out of order shows up as a mismatch.
int run_calls (ZendelClient *c, int who, int calls)
{
    // bad counts both wrong values and set errors, so one failed call can add 2.
    int bad = 0;
    for (int i = 0; i < calls; i++) {
        ErrorPtr e;
        if (i % 2 == 0) {
            // For example, caller 3 at call 4 sends 300000 and 4 and wants 300004; the 100000
            // spacing keeps callers apart for up to 100000 calls.
            int want = who * 100000 + i;
            if (zendel_client_call__int (c, "t_add", e.out (), 2, "int", who * 100000, "int", i) !=
                want)
                bad++;
        } else {
            // Odd calls echo text naming the caller and call number, such as "caller 3 call 5".
            std::string text = "caller " + std::to_string (who) + " call " + std::to_string (i);
            char *got =
                zendel_client_call__string (c, "t_echo", e.out (), 1, "string", text.c_str ());
            if (!got || text != got)
                bad++;
            g_free (got);
        }
        if (e.error)
            bad++;
    }
    return bad;
}

TEST_F (Concurrency, EightClientsOfTheirOwn)
{
    // Eight clients, each on its own thread, make 1000 calls, for 8000 calls in all.
    const int kClients = 8, kCalls = 1000;
    std::vector<ClientPtr> clients;
    for (int t = 0; t < kClients; t++)
        clients.push_back (connect_client ());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; t++)
        threads.emplace_back ([&, t] { bad += run_calls (clients[t].get (), t, kCalls); });
    for (auto &th : threads)
        th.join ();
    EXPECT_EQ (bad.load (), 0);
}

TEST_F (Concurrency, OneClientSharedByThreads)
{
    ClientPtr c = connect_client ();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back ([&, t] { bad += run_calls (c.get (), t, 250); });
    for (auto &th : threads)
        th.join ();
    EXPECT_EQ (bad.load (), 0);
}

TEST_F (Concurrency, ConnectionsBeyondTheBoundAreRefused)
{
    std::vector<std::unique_ptr<RawConn>> conns;
    const std::string add = "{\"service\":\"test-service\",\"request\":[\"t_add\",1,1]}";
    // Each raw connection sends a t_add frame, and every one must be answered before the extra
    // connection is tried.
    for (int i = 0; i < ZENDEL_MAX_CONNECTIONS; i++) {
        conns.push_back (std::make_unique<RawConn> ());
        ASSERT_TRUE (conns.back ()->send_frame (add));
    }
    for (auto &c : conns)
        ASSERT_EQ (c->read_frame (), "{\"ret\":2}");

    RawConn extra;
    EXPECT_TRUE (extra.closed_by_peer (5000));

    // A slot that frees up is taken again (its thread ends a moment later).
    conns.pop_back ();
    bool served = false;
    for (int i = 0; i < 100 && !served; i++) {
        RawConn again;
        again.send_frame (add);
        served = again.read_frame () == "{\"ret\":2}";
        if (!served)
            g_usleep (20 * 1000);
    }
    EXPECT_TRUE (served);
}

} // namespace
