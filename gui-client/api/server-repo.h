/*
 * ServerRepo: one library as the server's web API lists it.
 *
 * A plain value: copied into signals, lists and dialogs; nothing in it
 * refers back to the account it came from. The library list request
 * (server-repo-requests.h) makes a vector of them; the repository service
 * (repo-service.h) keeps the current account's list and hands out copies.
 *
 *     const ServerRepo repo = ServerRepo::fromJSON(object);
 *     repo.isValid();       // has an id
 *     repo.readonly;        // permission "r"
 *     repo.isSubfolder();   // a synced sub-folder library (service-made only)
 *
 * Reading is lenient: a missing member, or one of another JSON type, leaves
 * its field at the default (empty text, 0, false). Flags are set only by the
 * JSON literal true. For a group library ("type" "grepo") the owner fields
 * come from "share_from_name"/"share_from" and the group from
 * "owner"/"groupid"; for other libraries the group stays empty and 0.
 */
#ifndef TV_CLIENT_SERVER_REPO_H
#define TV_CLIENT_SERVER_REPO_H

#include <QIcon>
#include <QMetaType>
#include <QPixmap>
#include <QString>

#include <jansson.h>

#include <vector>

class ServerRepo
{
public:
    QString id;
    QString name;
    QString description;
    // Last modification, seconds since the epoch as the server sends it.
    qint64 mtime = 0;
    qint64 size = 0;
    QString root;
    QString headCommitId;
    bool encrypted = false;
    bool readonly = false;
    // The library tree leaves virtual libraries out of the user's own.
    bool isVirtual = false;
    // For a synced sub-folder library: the library it was made from and its
    // folder there. Only the repository service fills these.
    QString parentRepoId;
    QString parentPath;
    // "repo" (the user's own), "srepo" (shared by a user), "grepo" (shared
    // with a group).
    QString type;
    // Display name and sign-in name of the owner, or of the user who shared
    // a group library.
    QString ownerName;
    QString owner;
    // "r" or "rw".
    QString permission;
    QString groupName;
    // 0 for a library shared with all users (and for non-group libraries).
    int groupId = 0;

    bool isValid() const { return !id.isEmpty(); }
    bool isSubfolder() const { return !parentRepoId.isEmpty() && !parentPath.isEmpty(); }

    // The resource of the library's icon: a folder for a sub-folder library,
    // else encrypted, read-only or normal.
    QString iconPath() const;
    QIcon getIcon() const;
    QPixmap getPixmap(int size) const;

    // One library object; anything but an object gives a default record.
    static ServerRepo fromJSON(const json_t *object);
    // One record per element of an array, in order; empty for anything but
    // an array.
    static std::vector<ServerRepo> listFromJSON(const json_t *array);
};

Q_DECLARE_METATYPE(ServerRepo)

#endif
