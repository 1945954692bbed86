/*
 * Runs the sync-protocol test server as a child Python process and talks to its JSON control
 * interface over plain libcurl. start() forks and execs the interpreter with its standard input
 * and output on pipes, keeps the write end of the input pipe, and waits up to 30 seconds for the
 * "PORT n" line. Closing that input pipe is what asks the server to end; stop() does so, waits,
 * and kills the child if it lingers, and the destructor calls stop(). Every control helper goes
 * through control(), which uses a fresh easy handle per request and parses the whole reply as
 * JSON.
 */
#include "test_server.h"

#include "temp_dir.h"

#include <curl/curl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

namespace {

// libcurl write callback that appends each chunk to the std::string given as write data; returning
// the full size * nmemb tells libcurl every byte was taken, and a smaller count would abort the
// transfer.
size_t collect (char *ptr, size_t size, size_t nmemb, void *userp)
{
    static_cast<std::string *> (userp)->append (ptr, size * nmemb);
    return size * nmemb;
}

} // namespace

SyncTestServer::~SyncTestServer ()
{
    stop ();
}

bool SyncTestServer::start (const std::string &cert, const std::string &key, int extra_port)
{
    const char *python = getenv ("TV_PYTHON3");
    if (!python || !*python)
        python = "/usr/bin/python3";
    std::string script = source_dir () + "/tests/server/server.py";
    // Set before the fork so url() picks https for as long as this server runs.
    m_tls = !cert.empty ();

    int in_pipe[2], out_pipe[2];
    if (pipe (in_pipe) < 0 || pipe (out_pipe) < 0)
        return false;
    pid_t pid = fork ();
    if (pid < 0)
        return false;
    // In the child the input pipe becomes standard input and the output pipe standard output, and
    // all four original descriptors are closed so only those two ends stay open.
    if (pid == 0) {
        dup2 (in_pipe[0], 0);
        dup2 (out_pipe[1], 1);
        close (in_pipe[0]);
        close (in_pipe[1]);
        close (out_pipe[0]);
        close (out_pipe[1]);
        // Built outside the argument vector because argv keeps only its c_str() pointer, which
        // must stay valid until execv.
        std::string port = std::to_string (extra_port);
        std::vector<const char *> argv = {python, script.c_str (), "--exit-with-stdin"};
        if (m_tls)
            argv.insert (argv.end (), {"--cert", cert.c_str (), "--key", key.c_str ()});
        if (extra_port)
            argv.insert (argv.end (), {"--extra-port", port.c_str ()});
        argv.push_back (nullptr);
        execv (python, const_cast<char *const *> (argv.data ()));
        // Reached only when execv fails; _exit leaves the forked copy of the parent's buffers and
        // exit handlers untouched.
        _exit (127);
    }
    // With the output pipe's write end closed in the parent, read() returns 0 once the child
    // exits, which ends the wait before the deadline.
    close (in_pipe[0]);
    close (out_pipe[1]);
    m_pid = pid;
    m_stdin = in_pipe[1];

    /* The first line is "PORT n", printed once the server accepts. */
    std::string line;
    auto end = std::chrono::steady_clock::now () + std::chrono::seconds (30);
    while (line.find ('\n') == std::string::npos && std::chrono::steady_clock::now () < end) {
        struct pollfd pfd = {out_pipe[0], POLLIN, 0};
        if (poll (&pfd, 1, 200) <= 0)
            continue;
        char buf[64];
        ssize_t n = read (out_pipe[0], buf, sizeof (buf));
        if (n <= 0)
            break;
        line.append (buf, n);
    }
    close (out_pipe[0]);
    // A timeout, an early exit or any other first line stops the child and reports failure.
    if (sscanf (line.c_str (), "PORT %d", &m_port) != 1) {
        stop ();
        return false;
    }
    return true;
}

void SyncTestServer::stop ()
{
    // Not running or already stopped, so stop() may be called twice and again by the destructor.
    if (m_pid < 0)
        return;
    close (m_stdin);
    m_stdin = -1;
    // Gives the server up to 100 × 50 ms, about 5 s, to exit on its own; after that it is killed
    // and the blocking waitpid reaps it.
    for (int i = 0; i < 100; i++) {
        if (waitpid (m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    kill (m_pid, SIGKILL);
    waitpid (m_pid, nullptr, 0);
    m_pid = -1;
}

std::string SyncTestServer::url () const
{
    return std::string (m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string (m_port);
}

json_t *SyncTestServer::control (const char *method, const std::string &path, json_t *body,
                                 long *status)
{
    CURL *h = curl_easy_init ();
    std::string reply, url = this->url () + path;
    char *text = body ? json_dumps (body, 0) : nullptr;
    struct curl_slist *headers = curl_slist_append (nullptr, "Content-Type: application/json");
    curl_easy_setopt (h, CURLOPT_URL, url.c_str ());
    curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, headers);
    // An empty proxy keeps libcurl from using a proxy named in the environment; peer and host
    // checks are off so the TLS variant accepts whatever certificate start() was given.
    curl_easy_setopt (h, CURLOPT_PROXY, "");
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &reply);
    // The serialized body must stay alive until curl_easy_perform returns, so it is freed only
    // after cleanup.
    if (text)
        curl_easy_setopt (h, CURLOPT_POSTFIELDS, text);
    CURLcode rc = curl_easy_perform (h);
    long code = 0;
    curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all (headers);
    curl_easy_cleanup (h);
    free (text);
    if (status)
        *status = rc == CURLE_OK ? code : -1;
    // An empty or non-JSON reply yields NULL.
    return json_loadb (reply.data (), reply.size (), 0, nullptr);
}

json_t *SyncTestServer::add_repo (const std::string &owner, json_t *files)
{
    // The "O" format adds its own reference to `files`, so the caller keeps theirs and only `body`
    // is released here.
    json_t *body = json_pack ("{s:s, s:{s:O}}", "owner", owner.c_str (), "tree", "files", files);
    json_t *reply = control ("POST", "/_test/repos", body);
    json_decref (body);
    return reply;
}

json_t *SyncTestServer::log ()
{
    return control ("GET", "/_test/log");
}

std::map<std::string, std::string> SyncTestServer::tree_files (const std::string &repo_id,
                                                               std::set<std::string> *dirs)
{
    std::map<std::string, std::string> out;
    json_t *tree = control ("GET", "/_test/repos/" + repo_id + "/tree");
    if (!tree)
        return out;
    const char *path;
    json_t *value;
    json_object_foreach (json_object_get (tree, "files"), path, value) {
        gsize len = 0;
        // Contents arrive base64-encoded; the decoded length is kept so bytes after a NUL survive.
        guchar *data = g_base64_decode (json_string_value (value), &len);
        out[path] = std::string (reinterpret_cast<char *> (data), len);
        g_free (data);
    }
    if (dirs) {
        size_t i;
        json_array_foreach (json_object_get (tree, "dirs"), i, value)
            dirs->insert (json_string_value (value));
    }
    json_decref (tree);
    return out;
}

void SyncTestServer::clear_log ()
{
    json_decref (control ("DELETE", "/_test/log"));
}

void SyncTestServer::add_fault (json_t *fault)
{
    json_decref (control ("POST", "/_test/faults", fault));
}

} // namespace tvtest
