/*
 * What the file table of a browser window needs of its surroundings: the
 * window whose folder it shows (FileTableHost) and the state of the cached
 * copies of that folder's files (FileCacheStatusSource).
 *
 *     class FileBrowserDialog : public QDialog, public FileTableHost { ... };
 *     auto *model = new FileTableModel(this);
 *     model->setSources({this, transfers, cacheStatus, thumbnails});
 *     auto *view = new FileTableView(this, this);
 *
 * The window implements FileTableHost; tests hand in a plain object. The
 * base implementations answer "nothing": no folder, nothing to paste,
 * nothing to do. GUI thread.
 */
#ifndef TV_CLIENT_FILE_TABLE_HOST_H
#define TV_CLIENT_FILE_TABLE_HOST_H

#include "account.h"
#include "lumv-dirent.h"
#include "server-repo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

class FileTableHost
{
public:
    virtual ~FileTableHost() = default;

    // Whose folder is shown, and where.
    virtual const Account &tableAccount() const = 0;
    virtual const ServerRepo &tableRepo() const = 0;
    // The shown folder, beginning with "/".
    virtual const QString &tablePath() const = 0;
    // The user may not change the shown folder.
    virtual bool tableReadonly() const = 0;

    // The entries copied or cut for a paste, shared by every window: whether
    // there are any, and whose they are.
    virtual bool pasteAvailable() const { return false; }
    virtual Account pasteAccount() const { return Account(); }
    // Remembers entries of the shown folder (name -> 1 folder, 0 file) for a
    // paste, as a copy or as a move.
    virtual void rememberForPaste(bool isCopy, const QMap<QString, int> &entries)
    {
        Q_UNUSED(isCopy);
        Q_UNUSED(entries);
    }
    // Uploads the cached copy of a file of the shown folder again.
    virtual void retryUploadCachedFile(const LumvDirent &dirent) { Q_UNUSED(dirent); }
    // Opens the cache folder of the shown folder with the desktop.
    virtual void openLocalCacheFolder() { }
};

// The state of the cached copies of one folder's files, by file name: 0 the
// copy is the server's current version, unedited; 1 an edited copy is being
// uploaded; 2 out of step (the server's file changed since it was cached, or
// the copy was edited and is not being uploaded). A file without a cached
// copy has no status. `listedAtMs` is when the listing `dirents` was read
// (ms since the epoch): a listing older than a copy's version says nothing
// of the server's file against it.
class FileCacheStatusSource
{
public:
    virtual ~FileCacheStatusSource() = default;
    virtual QHash<QString, int> getFileCacheStatus(const QString &accountSignature,
                                                   const QString &repoId, const QString &parentDir,
                                                   const QList<LumvDirent> &dirents,
                                                   qint64 listedAtMs)
    {
        Q_UNUSED(accountSignature);
        Q_UNUSED(repoId);
        Q_UNUSED(parentDir);
        Q_UNUSED(dirents);
        Q_UNUSED(listedAtMs);
        return {};
    }
};

#endif
