/*
 * Helpers that the clone tests share for talking to the test server. Each one builds a JSON body
 * with jansson, sends it through the server's control endpoint or through a bare libcurl request,
 * and reads the answer back into plain strings or vectors. Binary content crosses JSON as base64,
 * both for seeded files and for the bodies of injected faults. `seed_repo` is what the other
 * helpers start from: its ids and token name the library for `server_objects` and `raw_post`.
 */
#include "clone_fixture.h"

#include <curl/curl.h>
#include <glib.h>

namespace tvtest {

// The same size and seed always give the same bytes, so a test can rebuild its expected content
// without storing it.
std::string pseudo_random_bytes (size_t size, unsigned seed)
{
    std::string out (size, '\0');
    guint64 x = 0x9e3779b97f4a7c15ULL ^ seed;
    // Each byte comes from three xorshift steps on a 64-bit state. The state carries over from
    // byte to byte, so every position gets a fresh value.
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Takes bits 24 to 31 of the state as the output byte.
        out[i] = (char)(x >> 24);
    }
    return out;
}

SeededRepo seed_repo (SyncTestServer &server, const std::map<std::string, std::string> &files,
                      const std::vector<std::string> &dirs, const std::string &name, json_t *extra)
{
    // Files go in as path to base64 text, so any binary content survives the JSON body.
    json_t *f = json_object ();
    for (auto &[path, content] : files) {
        gchar *b64 = g_base64_encode ((const guchar *)content.data (), content.size ());
        json_object_set_new (f, path.c_str (), json_string (b64));
        g_free (b64);
    }
    json_t *d = json_array ();
    for (auto &dir : dirs)
        json_array_append_new (d, json_string (dir.c_str ()));
    // The "o" format steals the references to `f` and `d`, so the single `json_decref (body)`
    // below also frees them.
    json_t *body = json_pack ("{s:s, s:s, s:{s:o, s:o}}", "owner", CLONE_OWNER, "name",
                              name.c_str (), "tree", "files", f, "dirs", d);
    // Keys in `extra` overwrite the built ones; the caller still owns `extra`.
    if (extra)
        json_object_update (body, extra);
    json_t *reply = server.control ("POST", "/_test/repos", body);
    json_decref (body);
    SeededRepo repo;
    // When the server does not answer, every field stays empty. Callers check `repo.id.empty ()`
    // for this.
    if (reply) {
        auto get = [&] (const char *key) {
            const char *v = json_string_value (json_object_get (reply, key));
            // A missing or non-string key also becomes "", so one absent field does not lose the
            // others.
            return std::string (v ? v : "");
        };
        repo.id = get ("repo_id");
        repo.token = get ("token");
        repo.head = get ("head_commit_id");
        repo.root = get ("root_id");
        json_decref (reply);
    }
    return repo;
}

std::vector<std::string> server_objects (SyncTestServer &server, const std::string &repo_id,
                                         const char *kind)
{
    std::vector<std::string> ids;
    json_t *reply = server.control ("GET", "/_test/repos/" + repo_id + "/objects");
    // `kind` picks one array of the reply, such as "commits", "fs" or "blocks"; a kind the server
    // lacks gives an empty vector.
    json_t *list = json_object_get (reply, kind);
    for (size_t i = 0; i < json_array_size (list); i++)
        ids.emplace_back (json_string_value (json_array_get (list, i)));
    json_decref (reply);
    return ids;
}

namespace {

size_t collect (char *ptr, size_t size, size_t nmemb, void *data)
{
    // libcurl may call this several times for one reply, so each chunk is appended to the string
    // given as WRITEDATA.
    static_cast<std::string *> (data)->append (ptr, size * nmemb);
    // Returning the full count tells libcurl every byte was taken. Any other value would abort the
    // transfer.
    return size * nmemb;
}

} // namespace

std::string raw_post (SyncTestServer &server, const std::string &path, const std::string &token,
                      const std::string &body)
{
    CURL *h = curl_easy_init ();
    // The library token goes in the same header the daemon uses, so the server checks it as it
    // would a real client's.
    std::string reply, url = server.url () + path, header = "Lumivar-Repo-Token: " + token;
    struct curl_slist *headers = curl_slist_append (nullptr, header.c_str ());
    curl_easy_setopt (h, CURLOPT_URL, url.c_str ());
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, headers);
    // An empty proxy string makes libcurl ignore proxy environment variables, so the request
    // reaches the local server directly.
    curl_easy_setopt (h, CURLOPT_PROXY, "");
    // libcurl uses this buffer without copying it. `body` outlives `curl_easy_perform`, because it
    // is a reference held by the caller.
    curl_easy_setopt (h, CURLOPT_POSTFIELDS, body.c_str ());
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform (h);
    curl_slist_free_all (headers);
    curl_easy_cleanup (h);
    return reply;
}

void add_bytes_fault (SyncTestServer &server, const std::string &path_regex, int status,
                      const std::string &body, int count)
{
    // The fault body is base64 so that arbitrary reply bytes, including NULs, fit in a JSON
    // string.
    gchar *b64 = g_base64_encode ((const guchar *)body.data (), body.size ());
    // `count` says for how many matching requests the server answers with this fault. It defaults
    // to 1.
    json_t *f = json_pack ("{s:s, s:i, s:s, s:i}", "path", path_regex.c_str (), "status", status,
                           "body_b64", b64, "count", count);
    server.add_fault (f);
    json_decref (f);
    g_free (b64);
}

// Matching is a plain substring search, not a regex. An empty `part` matches every entry with a
// string path.
std::vector<json_t *> logged_requests (json_t *log, const std::string &part)
{
    std::vector<json_t *> out;
    for (size_t i = 0; i < json_array_size (log); i++) {
        // The entries are borrowed from `log` and stay valid only while `log` is alive.
        json_t *entry = json_array_get (log, i);
        const char *path = json_string_value (json_object_get (entry, "path"));
        if (path && std::string (path).find (part) != std::string::npos)
            out.push_back (entry);
    }
    return out;
}

} // namespace tvtest
