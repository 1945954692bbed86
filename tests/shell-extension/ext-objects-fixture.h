/*
 * A synced library for the extension's objects: a folder with a file
 * "a.txt" and a folder "sub", and a stand-in client (fake-client.h) that
 * lists it and answers each path's state from a table the test fills.
 *
 *     ExtLibrary library (pipeName);
 *     library.setState ("/a.txt", "locked_by_me");
 *     ...ask the extension about library.path ("/a.txt")
 *     library.requests ("get-file-status")    // how often it was asked
 */
#ifndef TV_TEST_EXT_OBJECTS_FIXTURE_H
#define TV_TEST_EXT_OBJECTS_FIXTURE_H

#include "fake-client.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace exttest {

inline constexpr char kLibraryId[] = "b2b2b2b2-0000-4000-8000-000000000002";

class ExtLibrary {
public:
    // `flags`: the row's last three fields.
    explicit ExtLibrary (const std::string &pipeName,
                         std::string flags = "file-lock-supported\tprivate-share-supported\t"
                                             "internal-link-supported");

    const std::string &root () const { return m_root; }
    std::string path (const std::string &inLibrary) const { return m_root + inLibrary; }

    void setState (const std::string &inLibrary, const std::string &word);
    // The next state question of `inLibrary` is answered after `delayMs`;
    // with a command's name ("lock-file"), every such command is.
    void setDelay (const std::string &inLibrary, int delayMs);
    // Every library list is answered after `delayMs`.
    void setListDelay (int delayMs);
    // Every request is answered after `delayMs` (0: at once again): a
    // client that stalls.
    void setStall (int delayMs);
    // The client reads every request and hangs up without an answer,
    // until called with false.
    void setHangUp (bool on);
    // The client quits (its pipe is gone) and starts again; the requests
    // it received before are kept.
    void stopClient ();
    void startClient ();
    // Requests received whose command is `command`.
    int requests (const std::string &command);
    std::vector<std::string> allRequests ();

private:
    std::optional<std::string> answer (const std::string &request);

    std::string m_pipeName;
    std::vector<std::string> m_earlierRequests;
    std::string m_root;
    std::string m_flags;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_states;
    std::map<std::string, int> m_delays;
    int m_listDelay = 0;
    int m_stall = 0;
    bool m_hangUp = false;
    std::unique_ptr<FakeClient> m_client;
};

} // namespace exttest

#endif
