/*
 * Sharing a folder of a library with users and groups, and finding the
 * users and groups to share with.
 *
 *     GetPrivateShareItemsRequest  GET api2/repos/<id>/dir/shared_items/?p=
 *                                  -> success(groupShares, userShares)
 *     PrivateShareRequest          the same path: PUT adds, POST updates,
 *                                  DELETE removes one share -> success()
 *     FetchGroupsRequest           GET api2/groups/?with_msg=false -> success(groups)
 *     SearchUsersRequest           GET api2/search-user/?q= -> success(users)
 *
 * What PrivateShareRequest sends ("p" always in the query):
 *
 *                    add (PUT)   update (POST)   remove (DELETE)
 *     permission     form        form            -
 *     share_type     form        query           query
 *     username or    form        query           query
 *     group_id
 *
 * "permission" is "r" for ReadOnly and "rw" otherwise; "share_type" is
 * "user" or "group"; "username" is the user's e-mail (user shares),
 * "group_id" the group's id in decimal (group shares).
 *
 * Readers are lenient: members that are missing or of another type read as
 * empty text or 0. Items a list cannot use are left out: groups without a
 * text name or with id 0, users without a text e-mail, share items of
 * another share type. A body that is not JSON fails with HTTP 500.
 */
#ifndef TV_CLIENT_SHARE_REQUESTS_H
#define TV_CLIENT_SHARE_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"
#include "share-records.h"

#include <QList>
#include <QString>

class GetPrivateShareItemsRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetPrivateShareItemsRequest(const Account &account, const QString &repoId, const QString &path);

signals:
    // Emitted with the folder's shares, in the server's order.
    void success(const QList<GroupShareInfo> &groupShares, const QList<UserShareInfo> &userShares);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

class PrivateShareRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `user` is read for a user share, `groupId` for a group share.
    PrivateShareRequest(const Account &account, const QString &repoId, const QString &path,
                        const LumivarUser &user, int groupId, SharePermission permission,
                        ShareType shareType, ShareOperation operation);

    // The group of a group share; -1 for a user share.
    int groupId() const { return m_groupId; }
    // The user of a user share; empty for a group share.
    const LumivarUser &shareUser() const { return m_user; }
    SharePermission permission() const { return m_permission; }
    ShareType shareType() const { return m_shareType; }
    ShareOperation shareOperation() const { return m_operation; }

signals:
    // Emitted when the server made the change.
    void success();

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    int m_groupId;
    LumivarUser m_user;
    SharePermission m_permission;
    ShareType m_shareType;
    ShareOperation m_operation;
};

class FetchGroupsRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit FetchGroupsRequest(const Account &account);

signals:
    // Emitted with the user's groups.
    void success(const QList<LumivarGroup> &groups);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

class SearchUsersRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    SearchUsersRequest(const Account &account, const QString &pattern);

    const QString &pattern() const { return m_pattern; }

signals:
    // Emitted with the users matching the pattern.
    void success(const QList<LumivarUser> &users);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_pattern;
};

#endif
