/*
 * Turns listing JSON into LumvDirent values, one per element of a root array, reading each member
 * through JsonReader. It also makes entries for a folder or file the client has just created,
 * stamped with the current time. The lock-owner helper chooses which name to show.
 */
#include "lumv-dirent.h"

#include "json-helpers.h"

#include <QDateTime>

LumvDirent LumvDirent::fromJSON(const json_t *object)
{
    // A non-object element gets a null reader, so every read yields empty text, 0 or false, and
    // the entry stays a writable DIR.
    const JsonReader reader(json_is_object(object) ? object : nullptr);
    LumvDirent dirent;
    dirent.id = reader.getString("id");
    dirent.name = reader.getString("name");
    // Any type other than exactly "file" stays DIR with size 0, even when the element carries a
    // size.
    if (reader.getString("type") == QLatin1String("file")) {
        dirent.type = FILE;
        dirent.size = reader.getLong("size");
    }
    dirent.readonly = reader.getString("permission") == QLatin1String("r");
    dirent.mtime = reader.getLong("mtime");
    dirent.is_locked = reader.getBool("is_locked");
    dirent.lock_owner = reader.getString("lock_owner");
    dirent.lock_owner_name = reader.getString("lock_owner_name");
    dirent.lock_time = reader.getLong("lock_time");
    dirent.locked_by_me = reader.getBool("locked_by_me");
    dirent.modifier_name = reader.getString("modifier_name");
    return dirent;
}

QList<LumvDirent> LumvDirent::listFromJSON(const json_t *root)
{
    QList<LumvDirent> list;
    // json_array_size is 0 for anything but an array.
    for (size_t i = 0; i < json_array_size(root); ++i)
        list.append(fromJSON(json_array_get(root, i)));
    return list;
}

LumvDirent LumvDirent::dir(const QString &name)
{
    LumvDirent dirent;
    dirent.type = DIR;
    dirent.name = name;
    dirent.mtime = QDateTime::currentSecsSinceEpoch();
    return dirent;
}

LumvDirent LumvDirent::file(const QString &name, qint64 size)
{
    LumvDirent dirent;
    dirent.type = FILE;
    dirent.name = name;
    dirent.size = size;
    dirent.mtime = QDateTime::currentSecsSinceEpoch();
    return dirent;
}

QString LumvDirent::getLockOwnerDisplayString() const
{
    // Falls back to the account name when the server sent no display name.
    return lock_owner_name.isEmpty() ? lock_owner : lock_owner_name;
}
