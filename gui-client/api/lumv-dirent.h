/*
 * LumvDirent: one entry of a server folder listing, as the file browser and
 * the lock-holder lookup read it.
 *
 * A plain copyable value with public fields, declared to Qt's meta-type
 * system so that QList<LumvDirent> travels in signals. Entries come from a
 * listing reply (listFromJSON, leniently: a missing or mistyped member reads
 * as empty text, 0 or false) or are made by the file browser for a folder it
 * has just created or a file it has just uploaded (dir, file):
 *
 *     const QList<LumvDirent> entries = LumvDirent::listFromJSON(root);
 *     LumvDirent made = LumvDirent::file("report.pdf", 1234);
 *
 * Numbers and flags that an entry's origin does not set are 0 and false
 * (a folder has size 0; made entries have lock time 0).
 */
#ifndef TV_CLIENT_LUMV_DIRENT_H
#define TV_CLIENT_LUMV_DIRENT_H

#include <QList>
#include <QMetaType>
#include <QString>

#include <jansson.h>

class LumvDirent
{
public:
    enum Type {
        DIR = 0,
        FILE = 1,
    };

    Type type = DIR;
    // The user may not change the entry (its "permission" is exactly "r").
    bool readonly = false;
    // The server's object id.
    QString id;
    QString name;
    // Bytes; files only.
    qint64 size = 0;
    // Seconds since the epoch.
    qint64 mtime = 0;
    bool is_locked = false;
    bool locked_by_me = false;
    // The lock holder's account name and display name.
    QString lock_owner;
    QString lock_owner_name;
    qint64 lock_time = 0;
    QString modifier_name;

    // One listing element (a JSON object; anything else gives an empty
    // entry, which reads as a writable folder).
    static LumvDirent fromJSON(const json_t *object);
    // One entry per element of the listing's root array, in order; a root
    // that is not an array gives an empty list.
    static QList<LumvDirent> listFromJSON(const json_t *root);
    // A folder or file the client has just made, changed now, unlocked.
    static LumvDirent dir(const QString &name);
    static LumvDirent file(const QString &name, qint64 size);

    // The display name of the lock holder, else its account name.
    QString getLockOwnerDisplayString() const;
    bool isDir() const { return type == DIR; }
};

Q_DECLARE_METATYPE(LumvDirent)

#endif
