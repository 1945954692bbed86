// The overlay side of ShellExt (kinds 1 to 9): whether the object's mark
// applies to a path, and where its picture is.
#include "../../common/log.h"
#include "../../platform/shell-api.h"
#include "../common/ext-utils.h"
#include "shell-ext.h"
#include "status-caches.h"

using namespace shell;

namespace lumivar {

HRESULT ShellExt::IsMemberOf (LPCWSTR path, DWORD attributes)
{
    if (!isShellExtEnabled ())
        return S_FALSE;
    const std::string utf8 = path ? wideToUtf8 (path) : std::string ();
    if (utf8.empty ()) {
        LUMV_EXT_LOG ("convert to char failed");
        return S_FALSE;
    }
    // A drive root, or the file system's root, is never marked.
    if (utf8.size () <= 3)
        return S_FALSE;
    StatusCaches &cache = caches ();
    // One look at the library list serves both tests: a client that does
    // not answer costs one wait, not two.
    StatusCaches::Place place = cache.locate (utf8);
    if (place.underDriveRoot || !place.inRepo)
        return S_FALSE;
    std::string &pathInRepo = place.pathInRepo;
    if (pathInRepo.size () <= 1)
        pathInRepo.clear ();
    const SyncStatus status = cache.getFileStatus (utf8, place.repo.repoId, pathInRepo,
                                                   attributes & FILE_ATTRIBUTE_DIRECTORY);
    // The paused mark belongs to the library's own folder only.
    if (status == Paused && !pathInRepo.empty ())
        return S_FALSE;
    // Each state has its own mark: a read-only item shows the read-only
    // one, never the paused one as well.
    return int (status) == m_kind ? S_OK : S_FALSE;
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
