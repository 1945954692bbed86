/*
 * The records of sharing a folder with users and groups: a user
 * (LumivarUser), a group (LumivarGroup), one existing share with either
 * (UserShareInfo, GroupShareInfo) and the enumerations the share requests
 * take (share-requests.h).
 *
 * Plain copyable values, declared to Qt's meta-type system so that they
 * and QList of them travel in signals and QVariant. Default records have
 * empty texts, id 0 and permission ReadWrite. Users compare and hash by
 * their e-mail alone, so a set of users holds each account once.
 */
#ifndef TV_CLIENT_SHARE_RECORDS_H
#define TV_CLIENT_SHARE_RECORDS_H

#include <QHashFunctions>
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

    // A user a share can name: one with an e-mail.
    bool isValid() const { return !email.isEmpty(); }
    // The address to show: the contact e-mail when there is one.
    QString displayEmail() const { return contactEmail.isEmpty() ? email : contactEmail; }
    // One user is one account e-mail, whatever the other fields say.
    bool operator==(const LumivarUser &other) const { return email == other.email; }
    bool operator!=(const LumivarUser &other) const { return email != other.email; }
};

inline size_t qHash(const LumivarUser &user, size_t seed = 0)
{
    return qHash(user.email, seed);
}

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
