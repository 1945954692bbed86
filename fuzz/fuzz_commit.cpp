// Commits as the server sends them and the store keeps them: JSON text.
// A commit that loads must be stored again as a text that loads into the
// same commit.
#include "fuzz_common.h"

#include "commit.h"

#include <string.h>

#include <string>

namespace {

const char kCommitId[] = "0123456789abcdef0123456789abcdef01234567";

/* The stored text of `data` as the store would keep it; empty when the
 * commit does not load or cannot be stored. */
std::string load_and_store (std::string data, bool *loaded)
{
    LumvCommit *commit = lumv_commit_from_data (kCommitId, data.data (), data.size ());
    *loaded = commit != nullptr;
    if (!commit)
        return std::string ();
    gsize len = 0;
    char *text = lumv_commit_to_data (commit, &len);
    std::string out = text ? std::string (text, len) : std::string ();
    g_free (text);
    lumv_commit_unref (commit);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    bool loaded = false;
    std::string stored = load_and_store (std::string ((const char *)data, size), &loaded);
    if (stored.empty ())
        return 0;
    bool again = false;
    std::string restored = load_and_store (stored, &again);
    TVFUZZ_CHECK (again);
    TVFUZZ_CHECK (restored == stored);
    return 0;
}
