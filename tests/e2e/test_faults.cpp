/*
 * Server faults on every endpoint of the sync protocol: 500 answers,
 * stalls, dropped connections, truncated bodies and answers lost after the
 * server acted. One library per fault (a fault fails the run it hits, and
 * the daemon retries on its own schedule), all synced by one daemon at
 * once; stalls do not fail a run, so one library meets a stall on every
 * endpoint. Once the faults are used up every worktree must equal its
 * library on the server, and meanwhile no file at a user's name may ever
 * hold anything but one of its whole versions.
 */
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tvtest;

namespace {

struct Endpoint {
    const char *name;
    const char *path; /* after "/repo/<id>/" */
    const char *method;
    const char *query; /* regex or NULL */
    bool has_body;     /* the answer carries a body that can be cut */
    bool stores;       /* the request stores something on the server */
};

const Endpoint kUploadEndpoints[] = {
    {"permission-check", "permission-check/$", "GET", "op=upload", false, false},
    {"quota-check", "quota-check/$", "GET", nullptr, false, false},
    {"commit-put", "commit/[0-9a-f]{40}$", "PUT", nullptr, false, true},
    {"check-fs", "check-fs/$", "POST", nullptr, true, false},
    {"recv-fs", "recv-fs/$", "POST", nullptr, false, true},
    {"check-blocks", "check-blocks/$", "POST", nullptr, true, false},
    {"block-put", "block/[0-9a-f]{40}$", "PUT", nullptr, false, true},
    {"head-update", "commit/HEAD/$", "PUT", nullptr, false, true},
};

const Endpoint kDownloadEndpoints[] = {
    {"permission-check", "permission-check/$", "GET", "op=download", false, false},
    {"head-commit", "commit/HEAD$", "GET", nullptr, true, false},
    {"commit-get", "commit/[0-9a-f]{40}$", "GET", nullptr, true, false},
    {"fs-id-list", "fs-id-list/$", "GET", nullptr, true, false},
    {"pack-fs", "pack-fs/$", "POST", nullptr, true, false},
    {"block-get", "block/[0-9a-f]{40}$", "GET", nullptr, true, false},
};

/* A library and the faults it meets. */
struct Case {
    std::string name;
    std::vector<std::pair<const Endpoint *, std::string>> faults; /* endpoint, kind */
    E2ELibrary lib;
    std::vector<int> fault_ids;
    std::string new_content;
};

json_t *fault_json (const std::string &lib_id, const Endpoint &e, const std::string &kind)
{
    json_t *f = json_pack ("{s:s, s:s, s:i}", "path", ("/repo/" + lib_id + "/" + e.path).c_str (),
                           "method", e.method, "count", 1);
    if (e.query)
        json_object_set_new (f, "query", json_string (e.query));
    if (kind == "500")
        json_object_set_new (f, "status", json_integer (500));
    else if (kind == "stall")
        json_object_set_new (f, "delay", json_real (2.0));
    else if (kind == "drop")
        json_object_set_new (f, "drop", json_true ());
    else if (kind == "truncate")
        json_object_set_new (f, "truncate", json_integer (5));
    else if (kind == "drop-after")
        json_object_set_new (f, "drop_after", json_true ());
    return f;
}

std::vector<Case> make_cases (bool upload)
{
    std::vector<Case> cases;
    Case stalls;
    stalls.name = "stall-all";
    const Endpoint *begin =
        upload ? std::begin (kUploadEndpoints) : std::begin (kDownloadEndpoints);
    const Endpoint *end = upload ? std::end (kUploadEndpoints) : std::end (kDownloadEndpoints);
    for (const Endpoint *e = begin; e != end; e++) {
        stalls.faults.push_back ({e, "stall"});
        std::vector<std::string> kinds = {"500", "drop"};
        if (e->has_body)
            kinds.push_back ("truncate");
        if (e->stores)
            kinds.push_back ("drop-after");
        for (auto &k : kinds) {
            Case c;
            c.name = std::string (e->name) + "-" + k;
            c.faults.push_back ({e, k});
            cases.push_back (c);
        }
    }
    cases.push_back (stalls);
    return cases;
}

/* Content of a few chunks, so that block transfers happen. */
std::string make_content (const std::string &tag)
{
    std::string s = tag + "\n";
    unsigned x = 12345;
    for (const char ch : tag)
        x = x * 31 + (unsigned char)ch;
    while (s.size () < 200000) {
        x = x * 1103515245 + 12345;
        s.push_back (char ('a' + (x >> 16) % 26));
    }
    return s;
}

/* Writes a file whole: the user's program writes elsewhere and renames. */
void place_file (const std::string &scratch, const std::string &path, const std::string &content)
{
    {
        std::ofstream out (scratch, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ASSERT_EQ (rename (scratch.c_str (), path.c_str ()), 0) << path;
}

class ServerFaults : public ::testing::TestWithParam<bool> {};

TEST_P (ServerFaults, DaemonRetriesAndConvergesWithoutPartialFiles)
{
#if defined(__SANITIZE_ADDRESS__)
    /* Real time matters here: retries wait for the daemon's own 30-second
     * schedule, which the sanitizer's slowdown stretches past the limits. */
    GTEST_SKIP () << "not timed under the sanitizer";
#endif
    bool upload = GetParam ();
    const std::string seed = "seed version\n";
    E2EServer server;
    ASSERT_TRUE (server.start ());
    std::vector<Case> cases = make_cases (upload);
    for (Case &c : cases) {
        c.lib = server.add_library (c.name, {{"a.txt", seed}});
        ASSERT_FALSE (c.lib.id.empty ());
        c.new_content = make_content (c.name);
    }
    SyncDaemon d ("daemon");
    ASSERT_TRUE (d.start ());
    for (Case &c : cases)
        ASSERT_TRUE (d.clone (c.lib, server.url ()));
    std::string why;
    for (Case &c : cases) {
        if (!d.wait_cloned (c.lib, 60000)) {
            json_t *tasks = d.call ("lumivar_get_clone_tasks");
            char *text = tasks ? json_dumps (tasks, JSON_COMPACT) : nullptr;
            ADD_FAILURE () << c.name << " not cloned; clone tasks: " << (text ? text : "none")
                           << "\n"
                           << d.log_lines (c.lib.id.substr (0, 8)) << d.log_tail ();
            free (text);
            json_decref (tasks);
            return;
        }
        ASSERT_TRUE (wait_converged (server, c.lib, {&d}, 60000, 0, &why)) << c.name << ":\n"
                                                                           << why;
    }
    /* Let the daemon subscribe to notifications and settle. */
    std::this_thread::sleep_for (std::chrono::seconds (3));

    for (Case &c : cases)
        for (auto &[e, kind] : c.faults) {
            json_t *f = fault_json (c.lib.id, *e, kind);
            json_t *reply = server.server ().control ("POST", "/_test/faults", f);
            json_decref (f);
            ASSERT_TRUE (json_is_integer (json_object_get (reply, "id")));
            c.fault_ids.push_back ((int)json_integer_value (json_object_get (reply, "id")));
            json_decref (reply);
        }

    /* Watch every worktree while the daemon works through the faults. */
    std::atomic<bool> stop{false};
    std::mutex bad_lock;
    std::vector<std::string> bad;
    std::thread sampler ([&] {
        while (!stop) {
            for (Case &c : cases) {
                Tree t = read_worktree (d.worktree (c.lib));
                for (auto &[path, content] : t.files) {
                    bool whole = (path == "a.txt" && content == seed) ||
                                 (path == "new.txt" && content == c.new_content);
                    if ((path == "a.txt" || path == "new.txt") && !whole) {
                        std::lock_guard<std::mutex> g (bad_lock);
                        if (bad.size () < 20)
                            bad.push_back (c.name + ": " + path + " held " +
                                           std::to_string (content.size ()) +
                                           " bytes of another content");
                    }
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    for (Case &c : cases) {
        if (upload) {
            place_file (d.worktree (c.lib) + "/../." + c.name + ".tmp",
                        d.worktree (c.lib) + "/new.txt", c.new_content);
        } else {
            gchar *b64 =
                g_base64_encode ((const guchar *)c.new_content.data (), c.new_content.size ());
            json_t *ops =
                json_pack ("[{s:s, s:s, s:s}]", "op", "put", "path", "new.txt", "content", b64);
            g_free (b64);
            EXPECT_TRUE (server.change (c.lib, ops));
            json_decref (ops);
        }
    }

    auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (240);
    for (Case &c : cases) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds> (
                       deadline - std::chrono::steady_clock::now ())
                       .count ();
        EXPECT_TRUE (wait_converged (server, c.lib, {&d}, std::max (left, 1000), 1000, &why))
            << c.name << ":\n"
            << why << d.log_tail ();
        Tree t;
        ASSERT_TRUE (server.tree (c.lib, t));
        EXPECT_EQ (t.files["new.txt"], c.new_content) << c.name;
    }
    stop = true;
    sampler.join ();
    for (auto &b : bad)
        ADD_FAILURE () << b;

    /* Every fault was met: each endpoint was really exercised. */
    json_t *list = server.server ().control ("GET", "/_test/faults");
    std::map<int, int> hits;
    size_t i;
    json_t *f;
    json_array_foreach (list, i, f)
        hits[(int)json_integer_value (json_object_get (f, "id"))] =
            (int)json_integer_value (json_object_get (f, "hits"));
    json_decref (list);
    for (Case &c : cases)
        for (size_t k = 0; k < c.fault_ids.size (); k++)
            EXPECT_EQ (hits[c.fault_ids[k]], 1)
                << c.name << ": fault on " << c.faults[k].first->name << " not met";
}

INSTANTIATE_TEST_SUITE_P (Directions, ServerFaults, ::testing::Values (true, false),
                          [] (const ::testing::TestParamInfo<bool> &info) {
                              return info.param ? "upload" : "download";
                          });

} // namespace
