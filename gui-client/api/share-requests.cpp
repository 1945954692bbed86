/*
 * Builds the folder-sharing requests. Share lookups and share changes both go to the library's
 * shared_items path, while the group list and the user search use their own endpoints. Each
 * handler walks the JSON reply with lenient readers, skips items it cannot use, and emits the rest
 * in reply order. When parseJsonReply rejects a reply, the handler returns without emitting
 * success.
 */
#include "share-requests.h"

#include "api-paths.h"
#include "json-helpers.h"

namespace {

const char kSharedItemsPath[] = "api2/repos/%1/dir/shared_items/";

// Only the exact text "r" gives ReadOnly. "rw", empty text or any other text gives ReadWrite.
SharePermission permissionFromText(const QString &text)
{
    return text == QLatin1String("r") ? ReadOnly : ReadWrite;
}

} // namespace

GetPrivateShareItemsRequest::GetPrivateShareItemsRequest(const Account &account,
                                                         const QString &repoId, const QString &path)
    : LumivarApiRequest(apiUrlForId(account, kSharedItemsPath, repoId), Get, account.token)
{
    // The folder path goes into the query parameter "p" as given.
    setUrlParam("p", path);
}

void GetPrivateShareItemsRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "GetPrivateShareItemsRequest: ");
    if (!json)
        return;
    QList<GroupShareInfo> groupShares;
    QList<UserShareInfo> userShares;
    // json_array_size gives 0 for a body that is not an array, so such a body yields two empty
    // lists.
    for (size_t i = 0; i < json_array_size(json.get()); ++i) {
        const JsonReader item(json_array_get(json.get(), i));
        const QString shareType = item.getString("share_type");
        const SharePermission permission = permissionFromText(item.getString("permission"));
        // Items whose share_type is neither "group" nor "user" are dropped.
        if (shareType == QLatin1String("group")) {
            const JsonReader info = item.getObject("group_info");
            GroupShareInfo share;
            share.permission = permission;
            // The id is narrowed from long to int.
            share.group.id = int(info.getLong("id"));
            share.group.name = info.getString("name");
            groupShares.append(share);
        } else if (shareType == QLatin1String("user")) {
            const JsonReader info = item.getObject("user_info");
            UserShareInfo share;
            share.permission = permission;
            // The e-mail comes from user_info's "name" and the display name from "nickname".
            // Contact e-mail and avatar stay empty.
            share.user.email = info.getString("name");
            share.user.name = info.getString("nickname");
            userShares.append(share);
        }
    }
    emit success(groupShares, userShares);
}

// The operation picks the method: UpdateShare posts, RemoveShare deletes, and AddShare puts. Only
// the field that matches shareType is kept, so a group share stores a default user and a user
// share stores group id -1.
PrivateShareRequest::PrivateShareRequest(const Account &account, const QString &repoId,
                                         const QString &path, const LumivarUser &user, int groupId,
                                         SharePermission permission, ShareType shareType,
                                         ShareOperation operation)
    : LumivarApiRequest(apiUrlForId(account, kSharedItemsPath, repoId),
                        operation == UpdateShare   ? Post
                        : operation == RemoveShare ? Delete
                                                   : Put,
                        account.token),
      m_groupId(shareType == ShareToGroup ? groupId : -1),
      m_user(shareType == ShareToUser ? user : LumivarUser()),
      m_permission(permission),
      m_shareType(shareType),
      m_operation(operation)
{
    setUrlParam("p", path);
    // A removal sends no permission.
    if (operation != RemoveShare)
        setFormParam("permission", permission == ReadOnly ? "r" : "rw");

    // An addition names the share in its form, a change or removal in the
    // query.
    const auto setParam = [this, operation](const QString &name, const QString &value) {
        if (operation == AddShare)
            setFormParam(name, value);
        else
            setUrlParam(name, value);
    };
    if (shareType == ShareToUser) {
        setParam("share_type", "user");
        // This is the stored user's e-mail, so a user without one sends an empty username.
        setParam("username", m_user.email);
    } else {
        setParam("share_type", "group");
        // The id is sent in decimal, so 42 becomes "42". The -1 stored for a user share is never
        // sent, because that case takes the other branch.
        setParam("group_id", QString::number(m_groupId));
    }
}

void PrivateShareRequest::requestSuccess(QNetworkReply &reply)
{
    // Nothing in the body is read, but the body must still parse as JSON; a body that does not
    // parse fails instead of emitting success.
    JsonRef json = parseJsonReply(reply, "PrivateShareRequest: ");
    if (!json)
        return;
    emit success();
}

FetchGroupsRequest::FetchGroupsRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/groups/"), Get, account.token)
{
    setUrlParam("with_msg", "false");
}

void FetchGroupsRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "FetchGroupsRequest: ");
    if (!json)
        return;
    QList<LumivarGroup> groups;
    for (size_t i = 0; i < json_array_size(json.get()); ++i) {
        const json_t *element = json_array_get(json.get(), i);
        const JsonReader item(element);
        LumivarGroup group;
        group.id = int(item.getLong("id"));
        // A group is kept only when its "name" is a JSON string and its id is not 0. A missing or
        // non-numeric id reads as 0, so that group is dropped.
        if (!json_is_string(json_object_get(element, "name")) || group.id == 0)
            continue;
        group.name = item.getString("name");
        // The owner is read from "creator".
        group.owner = item.getString("creator");
        groups.append(group);
    }
    emit success(groups);
}

SearchUsersRequest::SearchUsersRequest(const Account &account, const QString &pattern)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/search-user/"), Get, account.token),
      m_pattern(pattern)
{
    setUrlParam("q", pattern);
}

void SearchUsersRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "SearchUsersRequest: ");
    if (!json)
        return;
    QList<LumivarUser> users;
    // The users are under the top-level "users" member. When that member is missing or is not an
    // array, the loop runs zero times and the list is empty.
    const json_t *list = json_object_get(json.get(), "users");
    for (size_t i = 0; i < json_array_size(list); ++i) {
        const json_t *element = json_array_get(list, i);
        // Entries whose "email" is not a string are skipped; the other fields are read leniently.
        if (!json_is_string(json_object_get(element, "email")))
            continue;
        const JsonReader item(element);
        LumivarUser user;
        user.email = item.getString("email");
        user.name = item.getString("name");
        user.contactEmail = item.getString("contact_email");
        user.avatarUrl = item.getString("avatar_url");
        users.append(user);
    }
    emit success(users);
}

#include "moc_share-requests.cpp"
