/*
 * Which server version a cached copy may be said to be based on.
 *
 * An update posted with the query "head" replaces the server file only when
 * it is unchanged since that commit, so the head recorded with a cached copy
 * must never be newer than the version the copy holds: a head read after
 * someone else changed the file would let the next automatic upload
 * overwrite their version unseen. The query reads the library's head first
 * and the file's current id after it; when that id is the copy's version,
 * the file was that version at the head as well, and the head may go with
 * the copy.
 *
 *     queryServerFileVersion(account, repoId, "/docs/a.txt", this,
 *                            [=](const ServerFileVersion &now) {
 *                                const QString head = now.headFor(fileId);
 *                                ...
 *                            });
 *
 * `done` runs once, on the GUI thread, unless `owner` goes first (its
 * requests go with it). GUI thread.
 */
#ifndef TV_CLIENT_SERVER_FILE_VERSION_H
#define TV_CLIENT_SERVER_FILE_VERSION_H

#include "account.h"

#include <QString>

#include <functional>

class QObject;

struct ServerFileVersion
{
    // Both answers came.
    bool known = false;
    QString headCommitId;
    // The file's id after that head; empty when the folder holds no such
    // file.
    QString fileId;
    // Who holds the file's lock (LumvDirent::getLockOwnerDisplayString);
    // empty when it is not locked.
    QString lockedBy;
    // Why it is not known, for the log.
    QString error;

    // The head to record with a copy of version `copyFileId`: the head
    // read, when the file was still that version after it; else empty.
    QString headFor(const QString &copyFileId) const
    {
        return known && !copyFileId.isEmpty() && fileId == copyFileId ? headCommitId : QString();
    }
};

void queryServerFileVersion(const Account &account, const QString &repoId, const QString &path,
                            QObject *owner, std::function<void(const ServerFileVersion &)> done);

#endif
