/*
 * Reads a library's head commit first and lists the file's parent folder second, so the file id it
 * sees is never older than the head. queryServerFileVersion sends GetRepoRequest; on success,
 * listParent sends GetDirentsRequest and carries that head along. A failure of either request, or
 * a successful listing, produces the one ServerFileVersion passed to `done`.
 */
#include "server-file-version.h"

#include "api-error.h"
#include "dirent-requests.h"
#include "paths.h"
#include "request-lifetime.h"
#include "server-repo-requests.h"

#include <memory>

namespace {

void listParent(const Account &account, const QString &repoId, const QString &path, QObject *owner,
                const QString &head, const std::function<void(const ServerFileVersion &)> &done)
{
    auto *request
            = keepWhileRunning(new GetDirentsRequest(account, repoId, getParentPath(path)), owner);
    // One outcome per request; the guard keeps `done` to one call whatever
    // the request emits.
    auto reported = std::make_shared<bool>(false);
    auto fail = [done, reported](const ApiError &error) {
        if (*reported)
            return;
        *reported = true;
        ServerFileVersion version;
        version.error = error.toString();
        done(version);
    };
    // A listing counts as known even when no plain file of that name is in it. fileId then stays
    // empty, and headFor gives no head. Folders with that name are skipped, and if two files
    // matched, the last one would win.
    QObject::connect(request, &GetDirentsRequest::success, owner,
                     [done, reported, head, name = getBaseName(path)](
                             bool, const QList<LumvDirent> &dirents, const QString &) {
                         if (*reported)
                             return;
                         *reported = true;
                         ServerFileVersion version;
                         version.known = true;
                         version.headCommitId = head;
                         for (const LumvDirent &dirent : dirents) {
                             if (dirent.isDir() || dirent.name != name)
                                 continue;
                             version.fileId = dirent.id;
                             if (dirent.is_locked)
                                 version.lockedBy = dirent.getLockOwnerDisplayString();
                         }
                         done(version);
                     });
    QObject::connect(request, &LumivarApiRequest::failed, owner, fail);
    // The two-argument failed signal also schedules the request for deletion. The guard makes any
    // second failure report harmless.
    const auto refused = qOverload<const ApiError &, const QString &>(&GetDirentsRequest::failed);
    QObject::connect(request, refused, request, &QObject::deleteLater);
    QObject::connect(request, refused, owner,
                     [fail](const ApiError &error, const QString &) { fail(error); });
    request->send();
}

} // namespace

void queryServerFileVersion(const Account &account, const QString &repoId, const QString &path,
                            QObject *owner, std::function<void(const ServerFileVersion &)> done)
{
    auto *request = keepWhileRunning(new GetRepoRequest(account, repoId), owner);
    QObject::connect(request, &GetRepoRequest::success, owner,
                     [account, repoId, path, owner, done](const ServerRepo &repo) {
                         // The head goes into the listing step instead of being recorded now,
                         // because it may only be used with the file id read after it.
                         listParent(account, repoId, path, owner, repo.headCommitId, done);
                     });
    // A failed head read ends the query at once: nothing is listed, and known stays false.
    QObject::connect(request, &LumivarApiRequest::failed, owner, [done](const ApiError &error) {
        ServerFileVersion version;
        version.error = error.toString();
        done(version);
    });
    request->send();
}
