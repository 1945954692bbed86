// A program that sets up the client's crash dumps and then crashes.
//   crash_probe DUMP_DIR main     a faulting write on the main thread;
//   crash_probe DUMP_DIR thread   the same on a second thread;
//   crash_probe DUMP_DIR twice    init called twice, then a main-thread crash.
#include "crash-dump-handler.h"

#include <QString>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A real fault rather than a sent signal; a page of its own that allows no
// access keeps the sanitizers from catching it first.
void crash()
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::abort();
    *static_cast<volatile int *>(page) = 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DUMP_DIR main|thread|twice\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    CrashDumpHandler::instance().init(dir);
    if (strcmp(argv[2], "twice") == 0)
        CrashDumpHandler::instance().init(dir);
    if (strcmp(argv[2], "thread") == 0) {
        std::thread worker(crash);
        worker.join();
    } else {
        crash();
    }
    return 0;
}
