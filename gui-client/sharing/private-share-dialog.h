/*
 * PrivateShareDialog: shares one folder of a server library (or the whole
 * library, path "/") with users or with groups of the server, and manages
 * the shares it already has. One dialog serves one kind, fixed when it is
 * opened: to users (picked with LumivarUserNameCompleter) or to groups (the
 * user's own groups, typed or picked by name).
 *
 * The library tree and the file browser run it modally; the file-manager
 * extension's command opens it without a parent and lets it delete itself:
 *
 *     PrivateShareDialog dialog({account, repoId, repoName, "/"}, toGroup,
 *                               &shareRequests, avatars, this);
 *     runModal(&dialog);
 *
 *     PrivateShareDialog::showWithoutParent(folder, toGroup, &shareRequests, avatars);
 *
 * It loads the folder's shares into its table (the user's groups first,
 * when sharing to groups), then lets the user add a share with a
 * permission and change or remove shares in the table. Each change shows in
 * the table at once and is sent as one request; when the server refuses it
 * the rows are put back and "Share Operation Failed: ..." says why. One
 * share request at a time: another add or edit meanwhile is refused with
 * "The previous operation is still in progres". A failed load says so and
 * closes the dialog. Every message is a warning box over the dialog
 * (message-boxes.h).
 *
 * The requests come from the handed-in ShareRequestFactory and avatars from
 * the AvatarService; neither is owned and both must outlive the dialog. GUI
 * thread only.
 */
#ifndef TV_CLIENT_PRIVATE_SHARE_DIALOG_H
#define TV_CLIENT_PRIVATE_SHARE_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "share-records.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class AvatarService;
class FetchGroupsRequest;
class GetPrivateShareItemsRequest;
class LumivarUserNameCompleter;
class PrivateShareRequest;
class QComboBox;
class QLineEdit;
class ShareRequestFactory;
class SharedItemsTableModel;
class SharedItemsTableView;

namespace Ui {
class PrivateShareDialog;
}

// The folder a share dialog is about.
struct SharedFolder
{
    Account account;
    QString repoId;
    // Shown in the title when the whole library is shared.
    QString repoName;
    // Inside the library, '/'-separated; "/" for the whole library.
    QString path = QStringLiteral("/");
};

class PrivateShareDialog : public QDialog
{
    Q_OBJECT

public:
    PrivateShareDialog(const SharedFolder &folder, bool toGroup, ShareRequestFactory *requests,
                       AvatarService *avatars, QWidget *parent = nullptr);
    ~PrivateShareDialog() override;

    // The file-manager extension's way: a dialog without a parent that
    // deletes itself when closed, shown, raised and activated at once.
    static PrivateShareDialog *showWithoutParent(const SharedFolder &folder, bool toGroup,
                                                 ShareRequestFactory *requests,
                                                 AvatarService *avatars);

    // A share request (add, change or remove) is out and not answered.
    bool requestInProgress() const { return m_requestInProgress; }

public slots:
    void onUpdateShareItem(int groupId, SharePermission permission);
    void onUpdateShareItem(const LumivarUser &user, SharePermission permission);
    void onRemoveShareItem(int groupId, SharePermission permission);
    void onRemoveShareItem(const LumivarUser &user, SharePermission permission);
    void selectFirstRow();
    void onNameInputEdited();
    void onShareSuccess();
    void onShareFailed(const ApiError &error);
    void onUpdateShareSuccess();
    void onUpdateShareFailed(const ApiError &error);
    void onRemoveShareSuccess();
    void onRemoveShareFailed(const ApiError &error);
    void onFetchGroupsSuccess(const QList<LumivarGroup> &groups);
    void onFetchContactsFailed(const ApiError &error);
    void onOkBtnClicked();
    void onGetSharedItemsSuccess(const QList<GroupShareInfo> &groupShares,
                                 const QList<UserShareInfo> &userShares);
    void onGetSharedItemsFailed(const ApiError &error);
    void onUserNameChoosed();

private:
    // Hands a QObject to deleteLater: a request may be inside its own
    // signal when it is replaced.
    struct LaterDeleter
    {
        void operator()(QObject *object) const;
    };
    template<typename T>
    using LaterPtr = std::unique_ptr<T, LaterDeleter>;

    void buildInputs();
    void buildTable();
    void setInputsEnabled(bool enabled);
    void fetchSharedItems();
    // The active input's text without surrounding white space.
    QString inputText() const;
    SharePermission chosenPermission() const;
    // The group the typed name means: the first of that name in the
    // server's order, so the check and the share agree; null when none.
    const LumivarGroup *groupNamed(const QString &name) const;
    // Whether the input may be shared; says why not.
    bool checkInput();
    // Replaces the share request with one for `operation` and sends it.
    void sendShareRequest(const LumivarUser &user, int groupId, SharePermission permission,
                          ShareOperation operation);

    std::unique_ptr<Ui::PrivateShareDialog> m_ui;
    SharedFolder m_folder;
    bool m_toGroup;
    ShareRequestFactory *m_requests;
    AvatarService *m_avatars;
    // The user's groups in the server's order.
    QList<LumivarGroup> m_groups;
    SharedItemsTableView *m_view = nullptr;
    SharedItemsTableModel *m_model = nullptr;
    LaterPtr<PrivateShareRequest> m_shareRequest;
    LaterPtr<FetchGroupsRequest> m_groupsRequest;
    LaterPtr<GetPrivateShareItemsRequest> m_sharedItemsRequest;
    // A child of the user-name field (sharing to users only).
    LumivarUserNameCompleter *m_completer = nullptr;
    bool m_requestInProgress = false;
    QLineEdit *m_userNameInput = nullptr;
    QComboBox *m_groupInput = nullptr;
};

#endif
