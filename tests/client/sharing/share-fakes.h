/*
 * Stand-ins for the sharing tests: a ShareRequestFactory whose requests are
 * the real classes but are never sent (the test emits their `success` or
 * `failed`), a recorder of the message boxes shown meanwhile, and builders
 * of share records.
 *
 *     FakeShareRequests requests;
 *     PrivateShareDialog dialog(folder, false, &requests, &avatars);
 *     emit requests.sharedItems.last()->success({}, {userShare});
 */
#ifndef TV_CLIENT_TEST_SHARE_FAKES_H
#define TV_CLIENT_TEST_SHARE_FAKES_H

#include "modal-runner.h"
#include "share-request-factory.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>

// A request of class R that stays unsent: send() only counts.
template<typename R>
class HeldRequest : public R
{
public:
    using R::R;
    void send() override { ++sends; }
    int sends = 0;
};

class FakeShareRequests : public ShareRequestFactory
{
public:
    GetPrivateShareItemsRequest *sharedItems(const Account &account, const QString &repoId,
                                             const QString &path) override
    {
        auto *request = new HeldRequest<GetPrivateShareItemsRequest>(account, repoId, path);
        sharedItemRequests.append(request);
        return request;
    }
    PrivateShareRequest *changeShare(const Account &account, const QString &repoId,
                                     const QString &path, const LumivarUser &user, int groupId,
                                     SharePermission permission, ShareType shareType,
                                     ShareOperation operation) override
    {
        auto *request = new HeldRequest<PrivateShareRequest>(account, repoId, path, user, groupId,
                                                             permission, shareType, operation);
        shareRequests.append(request);
        return request;
    }
    FetchGroupsRequest *groups(const Account &account) override
    {
        auto *request = new HeldRequest<FetchGroupsRequest>(account);
        groupRequests.append(request);
        return request;
    }
    SearchUsersRequest *searchUsers(const Account &account, const QString &pattern) override
    {
        auto *request = new HeldRequest<SearchUsersRequest>(account, pattern);
        searches.append(request);
        return request;
    }

    // Every request made, oldest first; null once deleted.
    QList<QPointer<GetPrivateShareItemsRequest>> sharedItemRequests;
    QList<QPointer<PrivateShareRequest>> shareRequests;
    QList<QPointer<FetchGroupsRequest>> groupRequests;
    QList<QPointer<SearchUsersRequest>> searches;
};

// Records the text of every message box (closing it) while it lives; what
// `onBox` does runs while the box is up.
class BoxRecorder
{
public:
    explicit BoxRecorder(std::function<void()> onBox = nullptr)
    {
        setModalRunner([this, onBox](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            texts << (box ? box->text() : dialog->metaObject()->className());
            if (box)
                formats << box->textFormat();
            if (onBox)
                onBox();
            dialog->reject();
            return dialog->result();
        });
    }
    ~BoxRecorder() { setModalRunner(nullptr); }
    QStringList texts;
    // Of the message boxes, in order.
    QList<Qt::TextFormat> formats;
};

inline LumivarUser shareUser(const QString &email, const QString &name,
                             const QString &contactEmail = QString())
{
    LumivarUser user;
    user.email = email;
    user.name = name;
    user.contactEmail = contactEmail;
    return user;
}

inline UserShareInfo userShare(const QString &email, const QString &name,
                               SharePermission permission, const QString &contactEmail = QString())
{
    return UserShareInfo{permission, shareUser(email, name, contactEmail)};
}

inline GroupShareInfo groupShare(int id, const QString &name, SharePermission permission,
                                 const QString &owner = QString())
{
    GroupShareInfo share;
    share.permission = permission;
    share.group.id = id;
    share.group.name = name;
    share.group.owner = owner;
    return share;
}

#endif
