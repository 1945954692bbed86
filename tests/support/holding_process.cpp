/*
 * Forks a child that opens the file and then sleeps in pause() until it is killed. A one-byte
 * message on a pipe, '1' when the open worked and '0' when it failed, tells the parent the result
 * before the constructor returns. stop sends SIGKILL and reaps the child, and the destructor calls
 * it.
 */
#include "holding_process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvtest {

HoldingProcess::HoldingProcess (const std::string &path, const char *mode)
{
    int ready[2];
    if (pipe (ready) < 0)
        return;
    // Any mode other than ">>" opens the file for reading.
    int flags = strcmp (mode, ">>") == 0 ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
    m_pid = fork ();
    if (m_pid == 0) {
        // Only calls that are safe after a fork of a threaded process.
        close (ready[0]);
        int fd = open (path.c_str (), flags, 0644);
        char c = fd >= 0 ? '1' : '0';
        if (write (ready[1], &c, 1) != 1 || fd < 0)
            _exit (1);
        for (;;)
            pause ();
    }
    close (ready[1]);
    char c = 0;
    if (m_pid > 0 && read (ready[0], &c, 1) == 1 && c == '1')
        m_started = true;
    close (ready[0]);
}

HoldingProcess::~HoldingProcess ()
{
    stop ();
}

void HoldingProcess::stop ()
{
    if (m_pid > 0) {
        kill (m_pid, SIGKILL);
        waitpid (m_pid, nullptr, 0);
        m_pid = -1;
    }
    m_started = false;
}

} // namespace tvtest
