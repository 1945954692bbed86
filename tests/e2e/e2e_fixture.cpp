/*
 * Support for end-to-end sync tests, which compare a server library's files and folders with what
 * daemons wrote to disk. E2EServer drives the test server's control endpoints through
 * m_server.control: it creates the owner user, then libraries, reads trees and history, applies
 * changes and counts fault hits. SyncDaemon runs the daemon process and talks to it over a pipe
 * with JSON arrays whose first element is the function name; through these it clones libraries and
 * reads their state, and it also reads the daemon's log. wait_converged polls the server and every
 * daemon worktree until they have matched for a stable span, and tree_diff explains any mismatch.
 */
#include "e2e_fixture.h"

#include "disk_tree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tvtest {

namespace {

std::string b64decode (const char *text)
{
    gsize len = 0;
    guchar *data = g_base64_decode (text, &len);
    // Copies the decoded bytes by length, so contents holding NUL bytes survive.
    std::string out (reinterpret_cast<char *> (data), len);
    g_free (data);
    return out;
}

std::string b64encode (const std::string &data)
{
    gchar *b64 = g_base64_encode (reinterpret_cast<const guchar *> (data.data ()), data.size ());
    std::string out = b64;
    g_free (b64);
    return out;
}

// Returns false only when the file cannot be opened, leaving out untouched; callers below ignore
// that and read on with empty text.
bool read_file (const std::string &path, std::string &out)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf ();
    out = ss.str ();
    return true;
}

std::string short_text (const std::string &s)
{
    // Keeps mismatch reports short: a content longer than 40 characters is cut to 40 plus "...".
    return s.size () > 40 ? s.substr (0, 40) + "..." : s;
}

} // namespace

// Writes one indented line per difference: files only in a or with differing content, then files
// only in b, then folders missing on either side. Equal trees give an empty string.
std::string tree_diff (const Tree &a, const Tree &b, const std::string &a_name,
                       const std::string &b_name)
{
    std::ostringstream out;
    for (auto &[path, content] : a.files) {
        auto it = b.files.find (path);
        if (it == b.files.end ())
            out << "  file " << path << " only in " << a_name << "\n";
        else if (it->second != content)
            out << "  file " << path << ": " << a_name << " '" << short_text (content) << "', "
                << b_name << " '" << short_text (it->second) << "'\n";
    }
    for (auto &[path, content] : b.files)
        if (!a.files.count (path))
            out << "  file " << path << " only in " << b_name << "\n";
    for (auto &d : a.dirs)
        if (!b.dirs.count (d))
            out << "  folder " << d << " only in " << a_name << "\n";
    for (auto &d : b.dirs)
        if (!a.dirs.count (d))
            out << "  folder " << d << " only in " << b_name << "\n";
    return out.str ();
}

Tree read_worktree (const std::string &top)
{
    Tree tree;
    read_disk_tree (top, &tree.files, &tree.dirs);
    return tree;
}

/* ------------------------------------------------------------------ server */

bool E2EServer::start ()
{
    if (!m_server.start ())
        return false;
    // The owner user must exist before add_library names it as owner; the reply is dropped.
    json_t *user = json_pack ("{s:s}", "email", E2E_OWNER);
    json_decref (m_server.control ("POST", "/_test/users", user));
    json_decref (user);
    return true;
}

E2ELibrary E2EServer::add_library (const std::string &name,
                                   const std::map<std::string, std::string> &files)
{
    E2ELibrary lib;
    json_t *fs = json_object ();
    for (auto &[path, content] : files)
        json_object_set_new (fs, path.c_str (), json_string (b64encode (content).c_str ()));
    // File contents travel base64-encoded. "o" hands fs to the body, so fs is freed with it.
    json_t *body = json_pack ("{s:s, s:s, s:{s:o}}", "owner", E2E_OWNER, "name", name.c_str (),
                              "tree", "files", fs);
    json_t *reply = m_server.control ("POST", "/_test/repos", body);
    json_decref (body);
    // On a failed request the returned library keeps its default empty fields; json_decref accepts
    // the NULL reply.
    if (reply && json_is_string (json_object_get (reply, "repo_id"))) {
        lib.id = json_string_value (json_object_get (reply, "repo_id"));
        lib.token = json_string_value (json_object_get (reply, "token"));
        lib.name = name;
    }
    json_decref (reply);
    return lib;
}

bool E2EServer::tree (const E2ELibrary &lib, Tree &out)
{
    long status = 0;
    json_t *reply = m_server.control ("GET", "/_test/repos/" + lib.id + "/tree", nullptr, &status);
    // Fails on no reply or any status but 200, leaving out as it was.
    if (!reply || status != 200) {
        json_decref (reply);
        return false;
    }
    out = Tree ();
    const char *path;
    json_t *value;
    json_object_foreach (json_object_get (reply, "files"), path, value) {
        // Leading slashes are stripped so paths match the relative ones read from a worktree; a
        // folder that becomes empty, the root, is skipped.
        while (*path == '/')
            path++;
        out.files[path] = b64decode (json_string_value (value));
    }
    size_t i;
    json_array_foreach (json_object_get (reply, "dirs"), i, value) {
        std::string d = json_string_value (value);
        while (!d.empty () && d[0] == '/')
            d.erase (0, 1);
        if (!d.empty ())
            out.dirs.insert (d);
    }
    json_decref (reply);
    return true;
}

bool E2EServer::change (const E2ELibrary &lib, json_t *ops)
{
    // "O" takes a new reference, so the caller keeps ownership of ops.
    json_t *body = json_pack ("{s:O}", "ops", ops);
    long status = 0;
    json_t *reply = m_server.control ("POST", "/_test/repos/" + lib.id + "/change", body, &status);
    json_decref (body);
    json_decref (reply);
    return status == 200;
}

std::set<std::string> E2EServer::all_contents (const E2ELibrary &lib)
{
    std::set<std::string> out;
    json_t *objects = m_server.control ("GET", "/_test/repos/" + lib.id + "/objects");
    size_t i;
    json_t *id;
    // Collects file contents from every commit the server lists; the set drops duplicates.
    json_array_foreach (json_object_get (objects, "commits"), i, id) {
        json_t *reply = m_server.control ("GET", "/_test/repos/" + lib.id +
                                                     "/tree?commit=" + json_string_value (id));
        const char *path;
        json_t *value;
        json_object_foreach (json_object_get (reply, "files"), path, value)
            out.insert (b64decode (json_string_value (value)));
        json_decref (reply);
    }
    json_decref (objects);
    return out;
}

std::string E2EServer::history (const E2ELibrary &lib)
{
    std::string out;
    json_t *info = m_server.control ("GET", "/_test/repos/" + lib.id + "/commits/HEAD");
    // With no commit_id, cid stays empty and the loop below never runs.
    std::string cid = json_string_value (json_object_get (info, "commit_id")) ?: "";
    json_decref (info);
    // Follows first parents only, at most 200 commits; each commit line shows 8-character id
    // prefixes, with "-" for a missing field.
    for (int n = 0; !cid.empty () && n < 200; n++) {
        json_t *c = m_server.control ("GET", "/_test/repos/" + lib.id + "/commits/" + cid);
        auto text = [c] (const char *key) {
            const char *v = json_string_value (json_object_get (c, key));
            return std::string (v ? v : "-");
        };
        out += "commit " + cid.substr (0, 8) + " parent " + text ("parent_id").substr (0, 8) +
               " second " + text ("second_parent_id").substr (0, 8) + " by " +
               text ("creator_name") + ": " + text ("description") + "\n";
        json_t *tree = m_server.control ("GET", "/_test/repos/" + lib.id + "/tree?commit=" + cid);
        const char *path;
        json_t *value;
        json_object_foreach (json_object_get (tree, "files"), path, value) {
            std::string content = b64decode (json_string_value (value));
            // Lists each file with only the first line of its content.
            out +=
                "    " + std::string (path) + " " + content.substr (0, content.find ('\n')) + "\n";
        }
        size_t i;
        json_array_foreach (json_object_get (tree, "dirs"), i, value)
            out += "    " + std::string (json_string_value (value)) + "/\n";
        json_decref (tree);
        std::string parent = text ("parent_id");
        json_decref (c);
        // A missing parent_id reads as "-", which ends the walk.
        cid = parent == "-" ? "" : parent;
    }
    return out;
}

void E2EServer::clear_faults ()
{
    json_decref (m_server.control ("DELETE", "/_test/faults"));
}

int E2EServer::fault_hits ()
{
    int hits = 0;
    json_t *list = m_server.control ("GET", "/_test/faults");
    size_t i;
    json_t *f;
    json_array_foreach (list, i, f)
        hits += (int)json_integer_value (json_object_get (f, "hits"));
    json_decref (list);
    return hits;
}

/* ------------------------------------------------------------------ daemon */

SyncDaemon::~SyncDaemon ()
{
    stop ();
}

bool SyncDaemon::start ()
{
    // Clearing the proxy variables keeps the daemon's HTTP requests from going through any proxy
    // set in the environment.
    m_proc.start (m_proc.standard_args (), {{"http_proxy", ""},
                                            {"https_proxy", ""},
                                            {"HTTP_PROXY", ""},
                                            {"HTTPS_PROXY", ""},
                                            {"all_proxy", ""},
                                            {"ALL_PROXY", ""}});
    m_fd = m_proc.connect_pipe ();
    // Success means only that the pipe connected.
    return m_fd >= 0;
}

void SyncDaemon::stop ()
{
    if (m_fd >= 0)
        close (m_fd);
    // Resetting to -1 makes a second stop, such as the destructor's, do nothing.
    m_fd = -1;
}

// args must be a JSON array text; the name is put first, so ("lumivar_get_repo", "[\"id\"]") sends
// ["lumivar_get_repo","id"]. Unparsable args give nullptr without a call.
json_t *SyncDaemon::call (const std::string &fn, const std::string &args)
{
    json_t *req = json_loads (args.c_str (), 0, nullptr);
    if (!req)
        return nullptr;
    json_array_insert_new (req, 0, json_string (fn.c_str ()));
    json_t *reply = raw_call (m_fd, "lumivar-rpcserver", req);
    json_decref (req);
    return reply;
}

bool SyncDaemon::clone (const E2ELibrary &lib, const std::string &server_url)
{
    json_t *more = json_pack ("{s:s}", "server_url", server_url.c_str ());
    char *more_text = json_dumps (more, JSON_COMPACT);
    json_decref (more);
    // The "n" slots are JSON nulls, and the server URL travels as a compact JSON object text.
    json_t *args =
        json_pack ("[s, i, s, s, s, n, n, s, n, i, s]", lib.id.c_str (), 1, lib.name.c_str (),
                   worktree (lib).c_str (), lib.token.c_str (), E2E_OWNER, 0, more_text);
    free (more_text);
    char *text = json_dumps (args, JSON_COMPACT);
    json_decref (args);
    /* Until its managers are started the daemon answers without adding
     * the task. */
    json_t *reply = nullptr;
    bool ok = false;
    // Up to 300 tries, 100 ms apart, until the reply's ret is a string; the previous reply is
    // released before each retry, and the last one is kept for the failure message.
    for (int i = 0; i < 300 && !ok; i++) {
        if (i > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        json_decref (reply);
        reply = call ("lumivar_clone", text);
        ok = reply && json_is_string (json_object_get (reply, "ret"));
    }
    free (text);
    if (!ok) {
        char *r = reply ? json_dumps (reply, 0) : nullptr;
        ADD_FAILURE () << m_label << ": clone refused: " << (r ? r : "no reply");
        free (r);
    }
    json_decref (reply);
    return ok;
}

bool SyncDaemon::wait_cloned (const E2ELibrary &lib, int limit_ms)
{
    auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
    // Polls every 100 ms until lumivar_get_repo returns an object; a limit of zero or less returns
    // false without a call.
    while (std::chrono::steady_clock::now () < end) {
        json_t *reply = call ("lumivar_get_repo", "[\"" + lib.id + "\"]");
        bool found = reply && json_is_object (json_object_get (reply, "ret"));
        json_decref (reply);
        if (found)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return false;
}

std::string SyncDaemon::sync_state (const E2ELibrary &lib, int *error)
{
    json_t *reply = call ("lumivar_get_repo_sync_task", "[\"" + lib.id + "\"]");
    json_t *task = json_object_get (reply, "ret");
    std::string state;
    // No task gives an empty state, and *error is then left unwritten, so callers should set it
    // first.
    if (json_is_object (task)) {
        json_t *s = json_object_get (task, "state");
        state = json_is_string (s) ? json_string_value (s) : "";
        if (error)
            *error = (int)json_integer_value (json_object_get (task, "error"));
    }
    json_decref (reply);
    return state;
}

Tree SyncDaemon::recycled () const
{
    return read_worktree (m_proc.dir ().join ("worktrees/recycle-bin"));
}

std::string SyncDaemon::log_lines (const std::string &word) const
{
    std::string text, out;
    read_file (log_path () + "/tindervale.log", text);
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
        if (line.find (word) != std::string::npos)
            out += line + "\n";
    return out;
}

std::string SyncDaemon::log_tail (size_t bytes) const
{
    std::string text;
    read_file (log_path () + "/tindervale.log", text);
    // Keeps the last bytes characters, marked with a leading "..." when cut.
    if (text.size () > bytes)
        text = "..." + text.substr (text.size () - bytes);
    return text;
}

bool wait_converged (E2EServer &server, const E2ELibrary &lib,
                     const std::vector<SyncDaemon *> &daemons, int limit_ms, int stable_ms,
                     std::string *why)
{
    auto start = std::chrono::steady_clock::now ();
    auto end = start + std::chrono::milliseconds (limit_ms);
    // max means "not equal yet"; any mismatch resets it, so the trees must stay equal through the
    // whole span.
    auto equal_since = std::chrono::steady_clock::time_point::max ();
    std::string last_diff;
    for (;;) {
        auto now = std::chrono::steady_clock::now ();
        Tree remote;
        // Equality needs the server tree readable and every daemon worktree equal to it.
        bool equal = server.tree (lib, remote);
        std::string diff;
        for (SyncDaemon *d : daemons) {
            Tree local = read_worktree (d->worktree (lib));
            if (!(local == remote)) {
                equal = false;
                diff += tree_diff (remote, local, "server", d->label ());
            }
        }
        if (equal) {
            if (equal_since == std::chrono::steady_clock::time_point::max ())
                equal_since = now;
            // With stable_ms 1000 and 250 ms polls, this holds about five equal polls in a row
            // after the first equal one.
            if (now - equal_since >= std::chrono::milliseconds (stable_ms))
                return true;
        } else {
            equal_since = std::chrono::steady_clock::time_point::max ();
            last_diff = diff;
        }
        // Checked after the equality test, so a final stable poll still wins. why gets the last
        // recorded mismatch, which is empty if the trees last differed only through an unreadable
        // server.
        if (now > end) {
            if (why)
                *why = last_diff;
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }
}

} // namespace tvtest
