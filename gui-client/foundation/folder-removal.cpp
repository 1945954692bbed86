/*
 * Decides whether a folder may be deleted, and deletes it with POSIX calls made relative to opened
 * folders. mayRemoveFolder compares the cleaned path with its link-resolved form and with the
 * resolved home, application and mount-root folders. removeFolderTree runs that check again, opens
 * the parent folder and hands the entry and its device to removeEntryAt, which recurses through
 * descriptors of opened folders. Each level lists its entries in full before deleting any, removes
 * children before their folder, and goes on after a failure, so the result only says whether
 * something stayed.
 */
#include "folder-removal.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// `path` with every link resolved; the cleaned absolute path when it does
// not exist.
QString resolvedPath(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist, which is the case the fallback
    // covers.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Only a strict descendant counts, and the added '/' keeps "/data/lib" from holding
// "/data/library". "/" holds every other path.
bool holds(const QString &folder, const QString &path)
{
    return folder == QLatin1String("/") ? path != folder
                                        : path.startsWith(folder + QLatin1Char('/'));
}

bool refuse(QString *why, const char *reason)
{
    if (why)
        *why = QString::fromLatin1(reason);
    return false;
}

// Deletes the entry `name` of the open folder `parent`, a folder tree
// without following links, staying on `device`.
int removeEntryAt(int parent, const char *name, dev_t device)
{
    // Answers 0 when the entry is gone, even when another process removed it first, and -1 when
    // anything failed.
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) < 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    // `device` comes from the top folder, so a folder on another device marks a mount point, and
    // nothing below it is touched.
    if (st.st_dev != device) {
        qWarning("not removing %s: another file system is mounted there", name);
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A read-only folder (a read-only library folder) must let its
    // entries go.
    if (!(st.st_mode & S_IWUSR))
        fchmod(fd, st.st_mode | S_IWUSR);
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    // Read whole before deleting: entries removed while reading may make
    // the listing skip others.
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
    // A failing child does not stop the loop; its siblings are still removed and only the result
    // remembers the failure.
    int result = 0;
    for (const std::string &child : names) {
        if (removeEntryAt(dirfd(dir), child.c_str(), device) < 0)
            result = -1;
    }
    // closedir also closes `fd`, so the folder must not be closed separately. It is closed before
    // its own removal.
    closedir(dir);
    if (unlinkat(parent, name, AT_REMOVEDIR) < 0 && errno != ENOENT)
        result = -1;
    return result;
}

} // namespace

bool mayRemoveFolder(const QString &path, const QStringList &appFolders, QString *why)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return refuse(why, "not an absolute path");
    const QString cleaned = QDir::cleanPath(path);
    // When the path exists, the two differ if any component, the last included, is a link. When it
    // does not exist, they are equal, and the isSymLink test below still catches a dangling link
    // at the end.
    const QString folder = resolvedPath(cleaned);
    // Any link on the way, the last component included, makes the path
    // stand for another place than it names.
    if (folder != cleaned || QFileInfo(cleaned).isSymLink())
        return refuse(why, "reached through a link");
    if (folder == QDir::rootPath())
        return refuse(why, "the root folder");
    const QString home = resolvedPath(QDir::homePath());
    if (folder == home || holds(folder, home))
        return refuse(why, "the home folder or a folder holding it");
    // Only folders that hold an application folder are refused; the application folder itself may
    // be removed.
    for (const QString &appFolder : appFolders) {
        if (!appFolder.isEmpty() && holds(folder, resolvedPath(appFolder)))
            return refuse(why, "it holds the client's configuration or data folder");
    }
    const QStorageInfo volume(folder);
    if (volume.isValid() && resolvedPath(volume.rootPath()) == folder)
        return refuse(why, "a mount root");
    return true;
}

int removeFolderTree(const QString &path, const QStringList &appFolders)
{
    QString why;
    // The guard is run here as well, so a caller that skipped mayRemoveFolder still gets the same
    // refusals.
    if (!mayRemoveFolder(path, appFolders, &why)) {
        qWarning("not removing folder %s: %s", qUtf8Printable(path), qUtf8Printable(why));
        return -1;
    }
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    if (!info.exists())
        return 0;
    const QByteArray parent = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    const int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return -1;
    struct stat st;
    int result = -1;
    // The entry is examined without following a link. Anything that is not a folder, a link
    // included, leaves result at -1, and the top folder's device bounds the whole removal.
    if (fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        result = removeEntryAt(parentFd, name.constData(), st.st_dev);
    close(parentFd);
    return result;
}
