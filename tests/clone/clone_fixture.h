/*
 * What the download and clone tests share: the test server for the whole
 * suite, libraries seeded on it, raw protocol requests made without the
 * daemon's HTTP layer (to build replies for faults), and a prepared
 * session of the daemon in this process.
 */
#ifndef TV_TEST_CLONE_FIXTURE_H
#define TV_TEST_CLONE_FIXTURE_H

#include "http_fixture.h"
#include "test_server.h"

#include <jansson.h>

#include <map>
#include <string>
#include <vector>

namespace tvtest {

#define CLONE_OWNER "owner@example.com"

/* One library seeded on the server. */
struct SeededRepo {
    std::string id, token, head, root;
};

/* Deterministic content of `size` bytes that no chunker finds repeats in. */
std::string pseudo_random_bytes (size_t size, unsigned seed);

/* POST /_test/repos: files {path: content} and empty folders. */
SeededRepo seed_repo (SyncTestServer &server, const std::map<std::string, std::string> &files,
                      const std::vector<std::string> &dirs = {}, const std::string &name = "lib",
                      json_t *extra = nullptr);

/* The ids of one kind ("commits", "fs", "blocks") the server holds for the
 * library. */
std::vector<std::string> server_objects (SyncTestServer &server, const std::string &repo_id,
                                         const char *kind);

/* The raw reply body of a POST of `body` to `path` on the server, with the
 * library token. */
std::string raw_post (SyncTestServer &server, const std::string &path, const std::string &token,
                      const std::string &body);

/* A fault with a binary reply body. */
void add_bytes_fault (SyncTestServer &server, const std::string &path_regex, int status,
                      const std::string &body, int count = 1);

/* Every request the server logged whose path matches `part`. */
std::vector<json_t *> logged_requests (json_t *log, const std::string &part);

} // namespace tvtest

#endif
