/*
 * Set-up of the fuzz targets over the desktop client's Qt code: besides
 * tvfuzz::init, the client's own messages (qWarning of refused input, which
 * the readers log on every bad reply) are dropped unless TV_FUZZ_LOG=1, and
 * HOME points into the process's temporary folder, so that nothing a run
 * reads or writes there (settings, logs) is the user's.
 *
 *     extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
 *     {
 *         tvfuzz::init_qt ();
 *         ...
 */
#ifndef TV_FUZZ_QT_H
#define TV_FUZZ_QT_H

#include "fuzz_common.h"

#include <QtGlobal>

#include <stdlib.h>
#include <string.h>

namespace tvfuzz {

inline void init_qt ()
{
    init ();
    setenv ("HOME", temp_dir ().c_str (), 1);
    const char *log = getenv ("TV_FUZZ_LOG");
    if (!log || strcmp (log, "1") != 0)
        qInstallMessageHandler ([] (QtMsgType, const QMessageLogContext &, const QString &) {});
}

} // namespace tvfuzz

#endif
