/*
 * What an upload of several files reads of the local disk before it sends
 * anything: the files of a folder tree (or the files the user picked) with
 * their sizes, and the folders that no file upload will make. A large tree
 * takes long to read, so the multi-file uploads read it on the global
 * thread pool and take the result back on their own thread:
 *
 *     auto stop = std::make_shared<std::atomic_bool>(false);
 *     runUploadScan(this, [root, stop] { return scanUploadFolder(root, true, *stop); },
 *                   [this](const UploadScan &scan) { ... });   // this thread
 *     stop->store(true);   // e.g. on cancel: the walk gives up early
 *
 * `done` never runs once `context` is gone. The scan functions touch
 * nothing but the disk and their arguments.
 */
#ifndef TV_CLIENT_UPLOAD_SCAN_H
#define TV_CLIENT_UPLOAD_SCAN_H

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>

struct UploadScan
{
    // Paths relative to the source folder, sorted; one size each (0 for a
    // file that could not be read).
    QStringList files;
    QList<qint64> sizes;
    // Every folder of the tree, relative to the source folder, sorted.
    QStringList folders;
    // The folders to make on the server after the files, as
    // "<source folder's name>/<relative path>", in the order of `folders`.
    QStringList emptyFolders;
};

// Walks the tree below `root` (hidden entries and links left out; links are
// neither followed nor sent). With `withEmptyFolders`, the folders that hold
// nothing that is sent are listed to be made. Gives up with what it has when
// `stop` is set.
UploadScan scanUploadFolder(const QString &root, bool withEmptyFolders,
                            const std::atomic_bool &stop);

// The sizes of `names` (paths relative to `folder`), as `files` and
// `sizes`.
UploadScan sizeUploadFiles(const QString &folder, const QStringList &names,
                           const std::atomic_bool &stop);

// Runs `scan` on the global thread pool, then `done` with its result on the
// thread of `context`, unless `context` was destroyed before.
void runUploadScan(QObject *context, std::function<UploadScan()> scan,
                   std::function<void(const UploadScan &)> done);

#endif
