/*
 * Builds ServerRepo values from jansson objects and picks the icon resource for one. fromJSON
 * reads each member through JsonReader, derives readonly from permission, and chooses the owner
 * and group members by type. listFromJSON applies fromJSON to each array element.
 */
#include "server-repo.h"

#include "json-helpers.h"

namespace {

// Only the JSON literal true counts; a string "true" or the number 1 gives false.
bool isTrue(const json_t *object, const char *key)
{
    return json_is_true(json_object_get(object, key));
}

} // namespace

ServerRepo ServerRepo::fromJSON(const json_t *object)
{
    ServerRepo repo;
    if (!json_is_object(object))
        return repo;
    const JsonReader reader(object);
    repo.id = reader.getString("id");
    repo.name = reader.getString("name");
    repo.description = reader.getString("desc");
    repo.mtime = reader.getLong("mtime");
    repo.size = reader.getLong("size");
    repo.root = reader.getString("root");
    repo.headCommitId = reader.getString("head_commit_id");
    repo.encrypted = isTrue(object, "encrypted");
    repo.isVirtual = isTrue(object, "virtual");
    repo.type = reader.getString("type");
    repo.permission = reader.getString("permission");
    // Any permission other than exactly "r", including "rw" or an absent member, leaves the
    // library writable.
    repo.readonly = repo.permission == QLatin1String("r");

    if (repo.type == QLatin1String("grepo")) {
        repo.ownerName = reader.getString("share_from_name");
        repo.owner = reader.getString("share_from");
        repo.groupName = reader.getString("owner");
        repo.groupId = int(reader.getLong("groupid"));
    } else {
        repo.ownerName = reader.getString("owner_name");
        repo.owner = reader.getString("owner");
    }
    return repo;
}

std::vector<ServerRepo> ServerRepo::listFromJSON(const json_t *array)
{
    std::vector<ServerRepo> repos;
    // json_array_size is 0 for anything but an array, so a non-array yields an empty vector.
    const size_t count = json_array_size(array);
    repos.reserve(count);
    for (size_t i = 0; i < count; ++i)
        repos.push_back(fromJSON(json_array_get(array, i)));
    return repos;
}

QString ServerRepo::iconPath() const
{
    // The order decides: an encrypted read-only library shows the encrypted icon, and a sub-folder
    // library shows the folder icon whatever its flags.
    if (isSubfolder())
        return QStringLiteral(":/images/main-panel/folder.png");
    if (encrypted)
        return QStringLiteral(":/images/main-panel/library-encrypted.png");
    if (readonly)
        return QStringLiteral(":/images/main-panel/library-readonly.png");
    return QStringLiteral(":/images/main-panel/library-normal.png");
}

QIcon ServerRepo::getIcon() const
{
    return QIcon(iconPath());
}

QPixmap ServerRepo::getPixmap(int size) const
{
    return getIcon().pixmap(size, size, QIcon::Normal, QIcon::Off);
}
