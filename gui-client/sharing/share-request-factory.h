/*
 * ShareRequestFactory: makes the web requests of the sharing views (the
 * shares of a folder, a change of one share, the user's groups, the user
 * search), so that the views never build a request themselves and a test
 * can hand in requests it answers by hand.
 *
 * Whoever opens the sharing views owns one and hands it in; the base class
 * makes the real requests of share-requests.h:
 *
 *     ShareRequestFactory requests;                  // e.g. a member
 *     PrivateShareDialog dialog(folder, false, &requests, avatars, this);
 *
 * Each call returns a new request, not sent, without a parent; the caller
 * connects it, sends it and deletes it (deleteLater) once it answered. A
 * test derives a factory whose requests override send() to keep them
 * unsent, then emits their `success` or `failed` itself. GUI thread only.
 */
#ifndef TV_CLIENT_SHARE_REQUEST_FACTORY_H
#define TV_CLIENT_SHARE_REQUEST_FACTORY_H

#include "share-requests.h"

class ShareRequestFactory
{
public:
    virtual ~ShareRequestFactory() = default;

    // The shares of folder `path` of library `repoId`.
    virtual GetPrivateShareItemsRequest *sharedItems(const Account &account, const QString &repoId,
                                                     const QString &path);
    // Adds, changes or removes one share of that folder (see
    // PrivateShareRequest for the arguments).
    virtual PrivateShareRequest *changeShare(const Account &account, const QString &repoId,
                                             const QString &path, const LumivarUser &user,
                                             int groupId, SharePermission permission,
                                             ShareType shareType, ShareOperation operation);
    // The groups of the signed-in user.
    virtual FetchGroupsRequest *groups(const Account &account);
    // The users whose e-mail or name holds `pattern`.
    virtual SearchUsersRequest *searchUsers(const Account &account, const QString &pattern);
};

#endif
