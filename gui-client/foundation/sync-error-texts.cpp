/*
 * Maps a sync error id from the daemon to its translated sentence, and for some ids to the same
 * sentence with a pointer to the sync-error list. Each sentence is written literally inside
 * QObject::tr, so translation tools extract it and the lookup uses it as a key. Hinted sentences
 * are keys of their own, not the plain text with a suffix added. syncErrorTextWithHint handles its
 * eight ids itself and passes every other id to syncErrorText, so both functions share one
 * fallback.
 */
#include "sync-error-texts.h"

#include <QObject>

// Every sentence is written out in full inside QObject::tr so that the
// translation tools find each one as a key of its own.
QString syncErrorText(int id)
{
    // Ids 29 and 31 have no case and fall to the default, along with anything below 0 or above 40.
    switch (id) {
    case 0:
        return QObject::tr("File is locked by another application");
    case 1:
        return QObject::tr("Folder is locked by another application");
    case 2:
        return QObject::tr("File is locked by another user");
    case 3:
        return QObject::tr("Path is invalid");
    case 4:
        return QObject::tr("Error when indexing");
    case 5:
        return QObject::tr("Path ends with space or period character");
    case 6:
        return QObject::tr("Path contains invalid characters like '|' or ':'");
    case 7:
        return QObject::tr("Update to file denied by folder permission setting");
    case 8:
        return QObject::tr("Syncing is denied by cloud-only permission settings");
    case 9:
        return QObject::tr("Created or updated a file in a non-writable library or folder");
    case 10:
        return QObject::tr("Permission denied on server");
    case 11:
        return QObject::tr("Do not have write permission to the library");
    case 12:
        return QObject::tr("Storage quota full");
    case 13:
        return QObject::tr("Network error");
    case 14:
        return QObject::tr("Cannot resolve proxy address");
    case 15:
        return QObject::tr("Cannot resolve server address");
    case 16:
        return QObject::tr("Cannot connect to server");
    case 17:
        return QObject::tr(
                "Failed to establish secure connection. Please check server SSL certificate");
    case 18:
        return QObject::tr("Data transfer was interrupted. Please check network or firewall");
    case 19:
        return QObject::tr("Data transfer timed out. Please check network or firewall");
    case 20:
        // Spelled as the daemon spells it: the sentence is a translation key.
        return QObject::tr("Unhandled http redirect from server. Please check server cofiguration");
    case 21:
        return QObject::tr("Server error");
    case 22:
        return QObject::tr("Internal data corrupt on the client. Please try to resync the library");
    case 23:
        return QObject::tr("Failed to write data on the client. Please check disk space or folder "
                           "permissions");
    case 24:
        return QObject::tr("Library deleted on server");
    case 25:
        return QObject::tr("Library damaged on server");
    case 26:
        return QObject::tr("Not enough memory");
    case 27:
        return QObject::tr("Concurrent updates to file. File is saved as conflict file");
    case 28:
        // Id 28 is a real id with its own sentence, distinct from the empty result of the default
        // branch.
        return QObject::tr("Unknown error");
    case 30:
        return QObject::tr("A folder that may contain not-yet-uploaded files is moved to "
                           "lumivar-recycle-bin folder.");
    case 32:
        return QObject::tr("Library cannot be synced since it has too many files.");
    case 33:
        return QObject::tr("Waiting for confirmation to delete files");
    case 34:
        return QObject::tr(
                "Files cannot be uploaded to this library due to file number limit settings.");
    case 35:
        return QObject::tr(
                "Failed to download file. Please check disk space or folder permissions");
    case 36:
        return QObject::tr("Failed to upload file blocks. Please check network or firewall");
    case 37:
        return QObject::tr("Path has character case conflict with existing file or folder. Will "
                           "not be downloaded");
    case 38:
        return QObject::tr("Syncing is stopped by logout. Please re-sync the library if needed");
    case 39:
        return QObject::tr(
                "Encryption key is corrupted. Please create a new library and upload files again");
    case 40:
        return QObject::tr("Failed to monitor local folder changes. Please check Linux inotify "
                           "limits or ignore rules");
    default:
        // The warning fires on every call, so an unknown id is logged each time it is looked up.
        qWarning("Unknown sync error");
        // A null QString, which callers see as an empty text; no placeholder is shown.
        return QString();
    }
}

QString syncErrorTextWithHint(int id)
{
    // Each hinted key repeats its plain sentence word for word before the hint. A change to a
    // sentence in syncErrorText needs the same change here, or the two keys will drift apart in
    // translation.
    switch (id) {
    case 0:
        return QObject::tr("File is locked by another application. Right click and choose \"Show "
                           "sync errors\" to find details");
    case 4:
        return QObject::tr(
                "Error when indexing. Right click and choose \"Show sync errors\" to find details");
    case 5:
        return QObject::tr("Path ends with space or period character. Right click and choose "
                           "\"Show sync errors\" to find details");
    case 6:
        return QObject::tr("Path contains invalid characters like '|' or ':'. Right click and "
                           "choose \"Show sync errors\" to find details");
    case 9:
        return QObject::tr("Created or updated a file in a non-writable library or folder. Right "
                           "click and choose \"Show sync errors\" to find details");
    // Id 30's plain sentence already ends in a period, so the hint follows it after a space, as
    // for the other ids.
    case 30:
        return QObject::tr("A folder that may contain not-yet-uploaded files is moved to "
                           "lumivar-recycle-bin folder. Right click and choose \"Show sync "
                           "errors\" to find details");
    case 35:
        return QObject::tr("Failed to download file. Please check disk space or folder "
                           "permissions. Right click and choose \"Show sync errors\" to find "
                           "details");
    case 37:
        return QObject::tr("Path has character case conflict with existing file or folder. Will "
                           "not be downloaded. Right click and choose \"Show sync errors\" to "
                           "find details");
    default:
        // Every other id, unknown ones included, gets the plain text, so the unknown-id warning is
        // logged once, by syncErrorText, and not twice.
        return syncErrorText(id);
    }
}
