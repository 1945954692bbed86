// The overlay side of ShellExt (kinds 1 to 9): whether the object's mark
// applies to a path, and where its picture is.
#include "../../common/log.h"
#include "../../platform/shell-api.h"
#include "../common/ext-utils.h"
#include "shell-ext.h"
#include "status-caches.h"

#include <chrono>

using namespace shell;

namespace lumivar {

namespace {

// The last overlay answer of this thread: the mark of a path, for the other
// overlay objects of the same round.
struct LastMark {
    const StatusCaches *caches = nullptr;
    std::u16string path;
    DWORD attributes = 0;
    std::chrono::steady_clock::time_point when;
    int kind = 0;
    // The objects (by kind) that this answer has served: an object that
    // asks again starts a new round.
    unsigned served = 0;
};

// A round of the nine questions takes microseconds; an answer this old is
// asked again.
constexpr std::chrono::milliseconds kRoundMs (250);

thread_local LastMark t_last;

} // namespace

HRESULT ShellExt::IsMemberOf (LPCWSTR path, DWORD attributes)
{
    if (!path)
        return S_FALSE;
    StatusCaches *const cachesUsed = &caches ();
    const auto now = std::chrono::steady_clock::now ();
    const unsigned bit = 1u << unsigned (m_kind);
    if (t_last.caches == cachesUsed && t_last.attributes == attributes && !(t_last.served & bit) &&
        now - t_last.when < kRoundMs && t_last.path == path) {
        t_last.served |= bit;
        return answerOf (t_last.kind);
    }
    const int kind = markOf (path, attributes);
    t_last = LastMark{cachesUsed, path, attributes, now, kind, bit};
    return answerOf (kind);
}

HRESULT ShellExt::answerOf (int mark) const
{
    if (mark == kMarkUnknown)
        return E_PENDING;
    return mark == m_kind ? S_OK : S_FALSE;
}

int ShellExt::markOf (LPCWSTR path, DWORD attributes)
{
    if (!isShellExtEnabled ())
        return 0;
    const std::string utf8 = wideToUtf8 (path);
    if (utf8.empty ()) {
        LUMV_EXT_LOG ("convert to char failed");
        return 0;
    }
    // A drive root, or the file system's root, is never marked.
    if (utf8.size () <= 3)
        return 0;
    StatusCaches &cache = caches ();
    // One look at the library list serves both tests: a client that does
    // not answer costs one wait, not two.
    StatusCaches::Place place = cache.locate (utf8);
    if (place.underDriveRoot)
        return 0;
    // Without a list nothing is known of the path: an empty answer now
    // would be kept as final by a host that stores answers.
    if (!place.listKnown)
        return kMarkUnknown;
    if (!place.inRepo)
        return 0;
    std::string &pathInRepo = place.pathInRepo;
    if (pathInRepo.size () <= 1)
        pathInRepo.clear ();
    bool answered = true;
    const SyncStatus status = cache.getFileStatus (
        utf8, place.repo.repoId, pathInRepo, attributes & FILE_ATTRIBUTE_DIRECTORY, &answered);
    if (!answered)
        return kMarkUnknown;
    // The paused mark belongs to the library's own folder only.
    if (status == Paused && !pathInRepo.empty ())
        return 0;
    // Each state has its own mark: a read-only item shows the read-only
    // one, never the paused one as well.
    return int (status);
}

HRESULT ShellExt::GetOverlayInfo (LPWSTR iconFile, int size, int *index, DWORD *flags)
{
    const std::optional<std::u16string> file = utf8ToWide (getThisDllPath ());
    if (!file || !iconFile || size < 0 || file->size () + 1 > size_t (size))
        return S_FALSE;
    file->copy (iconFile, file->size ());
    iconFile[file->size ()] = u'\0';
    if (index)
        *index = m_kind - 1;
    if (flags)
        *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    return S_OK;
}

HRESULT ShellExt::GetPriority (int *priority)
{
    if (priority)
        *priority = 10 - m_kind;
    return S_OK;
}

} // namespace lumivar
