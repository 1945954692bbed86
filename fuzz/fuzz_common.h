/*
 * Shared set-up of the fuzz targets.
 *
 * Every target is one LLVMFuzzerTestOneInput over one parser of outside
 * input. Built with FUZZ=ON it links libFuzzer; otherwise it links the
 * replay driver (replay_main.cpp), which feeds it every file of a corpus
 * folder so that the corpora run as ordinary tests.
 *
 * Parsers log what they refuse. tvfuzz::init silences glib's log output so
 * that a run is not flooded (TV_FUZZ_LOG=1 keeps it); criticals are not
 * fatal, since several parsers log refusals at that level.
 */
#ifndef TV_FUZZ_COMMON_H
#define TV_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

namespace tvfuzz {

/* Quiets the logs; call once per process (idempotent). */
void init ();

/* A private temporary folder for the process, created on first use and
 * removed at exit. */
const std::string &temp_dir ();

/* A failed property of a parser: reported like a sanitizer finding. */
[[noreturn]] void fail (const char *what);

} // namespace tvfuzz

#define TVFUZZ_CHECK(cond)                                                                         \
    do {                                                                                           \
        if (!(cond))                                                                               \
            tvfuzz::fail (#cond);                                                                  \
    } while (0)

#endif
