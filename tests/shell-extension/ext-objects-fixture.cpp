/*
 * Provides a temporary library folder together with a fake client that lists it and answers each
 * request from tables the test fills. The setters and answer share these tables under m_mutex. The
 * client can be stopped and started again; the requests it received are carried over into
 * m_earlierRequests, so counts cover every client the library has run.
 */
#include "ext-objects-fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace exttest {

ExtLibrary::ExtLibrary (const std::string &pipeName, std::string flags)
    : m_pipeName (pipeName), m_flags (std::move (flags))
{
    char pattern[] = "/tmp/tv-ext-lib-XXXXXX";
    // mkdtemp fills in the XXXXXX in pattern, and the result is copied into m_root before pattern
    // goes out of scope.
    m_root = mkdtemp (pattern);
    mkdir ((m_root + "/sub").c_str (), 0700);
    std::ofstream (m_root + "/a.txt") << "a";
    // The client starts last, so its first listing already sees the folder and its files.
    startClient ();
}

void ExtLibrary::stopClient ()
{
    if (!m_client)
        return;
    m_client->stop ();
    const std::vector<std::string> received = m_client->requests ();
    // The stopped client's requests are saved before it is destroyed, so allRequests still
    // includes them.
    m_earlierRequests.insert (m_earlierRequests.end (), received.begin (), received.end ());
    m_client.reset ();
}

void ExtLibrary::startClient ()
{
    if (m_client)
        return;
    // The callback captures this. m_client is declared last, so it is destroyed first, before the
    // tables it reads.
    m_client = std::make_unique<FakeClient> (
        m_pipeName, [this] (const std::string &request) { return answer (request); });
}

std::vector<std::string> ExtLibrary::allRequests ()
{
    std::vector<std::string> all = m_earlierRequests;
    if (m_client) {
        const std::vector<std::string> received = m_client->requests ();
        all.insert (all.end (), received.begin (), received.end ());
    }
    return all;
}

void ExtLibrary::setState (const std::string &inLibrary, const std::string &word)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_states[inLibrary] = word;
}

void ExtLibrary::setDelay (const std::string &inLibrary, int delayMs)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_delays[inLibrary] = delayMs;
}

void ExtLibrary::setListDelay (int delayMs)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_listDelay = delayMs;
}

void ExtLibrary::setStall (int delayMs)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_stall = delayMs;
}

void ExtLibrary::setHangUp (bool on)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_hangUp = on;
}

int ExtLibrary::requests (const std::string &command)
{
    int n = 0;
    // This is a prefix match: requests ("get-file") would also count every "get-file-status"
    // request.
    for (const std::string &request : allRequests ())
        if (request.compare (0, command.size (), command) == 0)
            ++n;
    return n;
}

std::optional<std::string> ExtLibrary::answer (const std::string &request)
{
    int stall = 0;
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        // A hang-up returns nullopt before any stall or delay is applied.
        if (m_hangUp)
            return std::nullopt;
        stall = m_stall;
    }
    // Sleeps happen outside the lock, so the setters are never blocked by a slow answer.
    if (stall)
        std::this_thread::sleep_for (std::chrono::milliseconds (stall));
    if (request.rfind ("list-repos\t", 0) == 0) {
        int delay = 0;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            delay = m_listDelay;
        }
        if (delay)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
        return FakeClient::frame (std::string (kLibraryId) + "\tLib\t" + m_root + "\tnormal\t" +
                                  m_flags + "\n");
    }
    if (request.rfind ("get-file-status\t", 0) == 0) {
        // "get-file-status" ID PATH FOLDER
        const size_t start = request.find ('\t', 16) + 1;
        const std::string inLibrary = request.substr (start, request.rfind ('\t') - start);
        int delay = 0;
        std::string word;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            // count () avoids inserting into m_states; a path with no state set is answered with
            // an empty word.
            word = m_states.count (inLibrary) ? m_states[inLibrary] : "";
            delay = m_delays[inLibrary];
            // Erasing the entry makes a path's delay apply to one answer only.
            m_delays.erase (inLibrary);
        }
        if (delay)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
        return FakeClient::frame (word);
    }
    // A menu command: answered after its delay, if any.
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        // The command name ends at the first tab. This delay is not erased, so it applies to every
        // such command.
        delay = m_delays[request.substr (0, request.find ('\t'))];
    }
    if (delay)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    return FakeClient::header (0);
}

} // namespace exttest
