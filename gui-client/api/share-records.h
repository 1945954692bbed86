/*
 * The records of sharing a folder with users and groups: a user
 * (LumivarUser), a group (LumivarGroup), one existing share with either
 * (UserShareInfo, GroupShareInfo) and the enumerations the share requests
 * take (share-requests.h).
 *
 * Plain copyable values, declared to Qt's meta-type system so that they
 * and QList of them travel in signals and QVariant. Default records have
 * empty texts, id 0 and permission ReadWrite.
 */
#ifndef TV_CLIENT_SHARE_RECORDS_H
#define TV_CLIENT_SHARE_RECORDS_H

#include <QList>
#include <QMetaType>
#include <QString>

enum SharePermission {
    ReadWrite = 0,
    ReadOnly = 1,
};

enum ShareType {
    ShareToUser = 0,
    ShareToGroup = 1,
};

enum ShareOperation {
    AddShare = 0,
    UpdateShare = 1,
    RemoveShare = 2,
};

class LumivarUser
{
public:
    QString avatarUrl;
    // The account e-mail: what a share names the user by.
    QString email;
    QString contactEmail;
    // Display name.
    QString name;
};

class LumivarGroup
{
public:
    int id = 0;
    QString name;
    // E-mail of the group's creator.
    QString owner;
};

class GroupShareInfo
{
public:
    SharePermission permission = ReadWrite;
    LumivarGroup group;
};

class UserShareInfo
{
public:
    SharePermission permission = ReadWrite;
    LumivarUser user;
};

Q_DECLARE_METATYPE(LumivarUser)
Q_DECLARE_METATYPE(LumivarGroup)
Q_DECLARE_METATYPE(GroupShareInfo)
Q_DECLARE_METATYPE(UserShareInfo)

#endif
