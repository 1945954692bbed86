/*
 * Builds each sharing request by passing the arguments straight to that request's constructor,
 * with no parent and without sending it; connecting, sending and deleteLater are left to the
 * caller.
 */
#include "share-request-factory.h"

GetPrivateShareItemsRequest *
ShareRequestFactory::sharedItems(const Account &account, const QString &repoId, const QString &path)
{
    return new GetPrivateShareItemsRequest(account, repoId, path);
}

PrivateShareRequest *ShareRequestFactory::changeShare(const Account &account, const QString &repoId,
                                                      const QString &path, const LumivarUser &user,
                                                      int groupId, SharePermission permission,
                                                      ShareType shareType, ShareOperation operation)
{
    // groupId and user are passed as given, so the caller supplies 0 or an empty user for
    // whichever one the share type does not use.
    return new PrivateShareRequest(account, repoId, path, user, groupId, permission, shareType,
                                   operation);
}

FetchGroupsRequest *ShareRequestFactory::groups(const Account &account)
{
    return new FetchGroupsRequest(account);
}

SearchUsersRequest *ShareRequestFactory::searchUsers(const Account &account, const QString &pattern)
{
    return new SearchUsersRequest(account, pattern);
}
