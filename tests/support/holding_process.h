/*
 * Another program that holds a file open: a child process that opens the
 * file and waits until it is stopped (or the object goes away).
 */
#ifndef TV_TEST_HOLDING_PROCESS_H
#define TV_TEST_HOLDING_PROCESS_H

#include <sys/types.h>

#include <string>

namespace tvtest {

class HoldingProcess {
public:
    /* Opens `path` in a child: `mode` ">>" for writing (appending, the
     * file is created when missing), "<" for reading. */
    HoldingProcess (const std::string &path, const char *mode);
    ~HoldingProcess ();
    HoldingProcess (const HoldingProcess &) = delete;
    HoldingProcess &operator= (const HoldingProcess &) = delete;

    /* The child runs and holds the file. */
    bool started () const { return m_started; }

    /* Ends the child; its descriptor closes with it. */
    void stop ();

private:
    pid_t m_pid = -1;
    bool m_started = false;
};

} // namespace tvtest

#endif
