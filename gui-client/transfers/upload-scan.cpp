/*
 * Reads what a multi-file upload needs from the local disk into an UploadScan. That means file
 * paths relative to a root with one size each, the folders of the tree, and optionally the folders
 * that no file upload will create. scanUploadFolder and sizeUploadFiles are blocking and poll a
 * shared stop flag. runUploadScan runs one of them on the global QThreadPool through a QPromise.
 * It then delivers the result through a QFutureWatcher parented to the context, so the callback
 * runs on the context's thread and is dropped along with it.
 */
#include "upload-scan.h"

#include "paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <memory>

namespace {

// The folder part of a relative path ("" for a name at the top).
QString scanFolderOf(const QString &relativePath)
{
    // For example, "a/b/c.txt" gives "a/b", and "c.txt" (no slash) gives the empty string.
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

} // namespace

UploadScan scanUploadFolder(const QString &root, bool withEmptyFolders,
                            const std::atomic_bool &stop)
{
    UploadScan scan;
    const QDir rootDir(root);
    QList<QPair<QString, qint64>> files;
    // QDir::Hidden is not in the filter, so hidden entries are skipped. QDir::System keeps special
    // files in the listing, and the isFile check below filters them.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    // Once stop is set, the loop ends early. What was collected so far is still sorted and
    // returned.
    while (it.hasNext() && !stop.load(std::memory_order_relaxed)) {
        const QFileInfo info(it.next());
        // Links are skipped even when they point to a file or folder, so neither they nor their
        // targets are listed.
        if (info.isSymLink())
            continue;
        const QString relative = rootDir.relativeFilePath(info.filePath());
        if (info.isDir())
            scan.folders.append(relative);
        else if (info.isFile())
            files.append({relative, info.size()});
    }
    // Sorting the pairs by path first keeps each size next to its file. Splitting them afterwards
    // leaves files[i] matched with sizes[i].
    std::sort(files.begin(), files.end());
    for (const auto &file : std::as_const(files)) {
        scan.files.append(file.first);
        scan.sizes.append(file.second);
    }
    scan.folders.sort();
    if (!withEmptyFolders)
        return scan;

    // A folder is made by the server when a file goes into it; the others
    // (nothing below them is sent) are made one by one afterwards.
    QSet<QString> holdsSomething;
    // Marks every ancestor of a path. For "a/b/c.txt" it marks "a/b" and then "a", and it stops
    // when the folder part becomes empty.
    auto markParents = [&](const QString &relative) {
        for (QString parent = scanFolderOf(relative); !parent.isEmpty();
             parent = scanFolderOf(parent))
            holdsSomething.insert(parent);
    };
    for (const QString &file : std::as_const(scan.files))
        markParents(file);
    // Folders mark their parents too. So "a", which holds only the empty folder "a/b", is not
    // listed, and only "a/b" is.
    for (const QString &folder : std::as_const(scan.folders))
        markParents(folder);
    // With root "/home/x/photos" and the empty folder "2020/raw", the entry becomes
    // "photos/2020/raw" once it goes through pathJoin.
    const QString top = getBaseName(root);
    for (const QString &folder : std::as_const(scan.folders))
        if (!holdsSomething.contains(folder))
            scan.emptyFolders.append(pathJoin(top, folder));
    return scan;
}

UploadScan sizeUploadFiles(const QString &folder, const QStringList &names,
                           const std::atomic_bool &stop)
{
    UploadScan scan;
    scan.files = names;
    for (const QString &name : names) {
        qint64 size = 0;
        // After stop is set, each remaining name gets size 0 without touching the disk, so sizes
        // keeps the same length as files.
        if (!stop.load(std::memory_order_relaxed)) {
            const QFileInfo info(pathJoin(folder, name));
            size = info.exists() ? info.size() : 0;
        }
        scan.sizes.append(size);
    }
    return scan;
}

void runUploadScan(QObject *context, std::function<UploadScan()> scan,
                   std::function<void(const UploadScan &)> done)
{
    // Shared ownership keeps the promise alive in the pool job after runUploadScan has returned.
    auto promise = std::make_shared<QPromise<UploadScan>>();
    // A child of the context: gone with it, and `done` with it.
    auto *watcher = new QFutureWatcher<UploadScan>(context);
    // Connecting with the context as receiver makes done run on the context's thread. The
    // connection goes away if the context is destroyed first.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        watcher->deleteLater();
        // done runs only when the scan added a result.
        if (watcher->future().resultCount() > 0)
            done(watcher->result());
    });
    watcher->setFuture(promise->future());
    // The future is started before the job is queued, so the watcher sees a running future.
    promise->start();
    QThreadPool::globalInstance()->start([promise, scan = std::move(scan)] {
        promise->addResult(scan());
        promise->finish();
    });
}
