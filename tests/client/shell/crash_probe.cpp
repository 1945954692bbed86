// A program that sets up the client's crash dumps and then crashes.
//   crash_probe DUMP_DIR main     a null write on the main thread;
//   crash_probe DUMP_DIR thread   the same on a second thread;
//   crash_probe DUMP_DIR twice    init called twice, then a main-thread crash.
#include "crash-dump-handler.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void crash()
{
    volatile int *nowhere = nullptr;
    *nowhere = 1;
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
