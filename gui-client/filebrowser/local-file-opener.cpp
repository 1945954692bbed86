/*
 * Opens a downloaded local file for the user without ever starting one that could run. A file
 * counted as runnable by its execute bits, its name or its detected type is only revealed in the
 * file manager. Any other file goes to its default application, with the file manager as the
 * fallback. openFileForUser wraps openFileExternally and turns the outcome into a warning box.
 * LocalFileOpener routes both desktop actions through an object the caller passes in.
 */
#include "local-file-opener.h"

#include "brand.h"
#include "desktop-helpers.h"
#include "message-boxes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace {

// Types the desktop runs, installs or hands to an interpreter when asked to
// open them; a type that inherits one of them counts too.
const char *const kRunnableTypes[] = {
        "application/x-executable",
        "application/x-pie-executable",
        "application/x-sharedlib",
        "application/x-desktop",
        "application/x-shellscript",
        "application/x-csh",
        "application/x-perl",
        "application/x-ruby",
        "text/x-python",
        "text/x-python3",
        "application/x-ms-dos-executable",
        "application/x-msdownload",
        "application/vnd.microsoft.portable-executable",
        "application/x-msi",
        "application/x-ms-shortcut",
        "application/x-java-archive",
        "application/x-java-jnlp-file",
        "application/vnd.appimage",
        "application/x-iso9660-appimage",
        "application/x-flatpak",
        "application/vnd.flatpak",
        "application/vnd.flatpak.ref",
        "application/x-deb",
        "application/vnd.debian.binary-package",
        "application/x-rpm",
        "application/x-executable-script",
};

// Matches through MIME inheritance rather than equality, so a type the database declares a child
// of a listed type also counts as runnable.
bool isRunnableType(const QMimeType &type)
{
    for (const char *name : kRunnableTypes) {
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace

bool LocalFileOpener::openWithApplication(const QString &path)
{
    return openInNativeApp(path);
}

bool LocalFileOpener::showInFileManager(const QString &path)
{
    return showInExplorer(path);
}

bool isRunnableFile(const QString &path)
{
    const QFileInfo info(path);
    // Folders are never counted, even though they usually carry execute bits that would otherwise
    // match the next check.
    if (info.isDir())
        return false;
    // Any one execute bit, for owner, group or others, is enough.
    if (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
        return true;
    // A desktop entry runs whatever its Exec line says, named ".desktop" or
    // not; the content decides as much as the name.
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        return true;
    // Both the extension and the content are checked and either match suffices, so a program
    // renamed to a harmless extension is still caught.
    const QMimeDatabase types;
    return isRunnableType(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension))
           || isRunnableType(types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

OpenOutcome openFileExternally(const QString &path, LocalFileOpener *opener)
{
    // A missing file is reported before any check, so the opener is never called for it.
    if (!QFileInfo::exists(path))
        return OpenOutcome::Missing;
    // Runnable files are only revealed, never handed to the default application.
    if (isRunnableFile(path)) {
        qInfo("[FileBrowser] not running %s: shown in the file manager", qUtf8Printable(path));
        return opener->showInFileManager(path) ? OpenOutcome::Shown : OpenOutcome::Failed;
    }
    // When no application opens the file, revealing it is the fallback; Failed results only when
    // both attempts fail.
    if (opener->openWithApplication(path))
        return OpenOutcome::Opened;
    return opener->showInFileManager(path) ? OpenOutcome::Shown : OpenOutcome::Failed;
}

bool openFileForUser(const QString &path, LocalFileOpener *opener)
{
    // Its file name and folder fill in the warning messages below.
    const QFileInfo info(path);
    switch (openFileExternally(path, opener)) {
    case OpenOutcome::Opened:
    case OpenOutcome::Shown:
        return true;
    case OpenOutcome::Missing:
        showWarningBox(QCoreApplication::translate("FileDownloadHelper",
                                                   "File \"%1\" doesn't exist in \"%2\"")
                               .arg(info.fileName(), info.path()),
                       nullptr, Qt::PlainText);
        return false;
    case OpenOutcome::Failed:
        // Failed leaves the switch and reaches the shared message about finding no application.
        break;
    }
    showWarningBox(QCoreApplication::translate("FileDownloadHelper",
                                               "%1 couldn't find an application to open file %2")
                           .arg(getBrand(), info.fileName()),
                   nullptr, Qt::PlainText);
    return false;
}
