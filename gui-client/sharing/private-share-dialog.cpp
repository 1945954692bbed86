/*
 * Runs the share dialog in two phases. While loading, the inputs are disabled and the folder's
 * shares are fetched; in group mode the user's groups are fetched first. While editing, the Share
 * button and each table edit send one share request through sendShareRequest. The table is changed
 * before the answer arrives, and each failure handler calls restoreItems and shows a warning.
 * m_requestInProgress is the single busy flag: onOkBtnClicked reads it and buildTable hands it to
 * the model. Each request lives in a LaterPtr member, so resetting one passes the previous request
 * of that kind to deleteLater.
 */
#include "private-share-dialog.h"

#include "message-boxes.h"
#include "paths.h"
#include "share-request-factory.h"
#include "shared-item-delegate.h"
#include "shared-items-model.h"
#include "shared-items-view.h"
#include "ui_private-share-dialog.h"
#include "user-name-completer.h"

#include <QComboBox>
#include <QCompleter>
#include <QIcon>
#include <QLineEdit>

#include <algorithm>

void PrivateShareDialog::LaterDeleter::operator()(QObject *object) const
{
    if (object)
        object->deleteLater();
}

// Group mode fetches the user's groups and only fetches the shares from onFetchGroupsSuccess. User
// mode creates the completer and fetches the shares at once.
PrivateShareDialog::PrivateShareDialog(const SharedFolder &folder, bool toGroup,
                                       ShareRequestFactory *requests, AvatarService *avatars,
                                       QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::PrivateShareDialog>()),
      m_folder(folder),
      m_toGroup(toGroup),
      m_requests(requests),
      m_avatars(avatars)
{
    m_ui->setupUi(this);
    // Any path longer than one character, so anything but "/", is titled with getBaseName of the
    // path; the whole library is titled with its repoName.
    setWindowTitle(tr("Share %1")
                           .arg(m_folder.path.length() > 1 ? getBaseName(m_folder.path)
                                                           : m_folder.repoName));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // buildInputs must run before buildTable and the connects below, because they use
    // m_userNameInput, the group combo's line edit, m_view and m_model.
    buildInputs();
    m_ui->mOkBtn->setEnabled(false);
    m_ui->mOkBtn->setDefault(true);
    m_ui->mPermission->setCurrentIndex(0);
    buildTable();

    if (m_toGroup) {
        // If this request fails, onFetchContactsFailed closes the dialog, so the shares are never
        // fetched in that case.
        m_groupsRequest.reset(m_requests->groups(m_folder.account));
        connect(m_groupsRequest.get(), &FetchGroupsRequest::success, this,
                &PrivateShareDialog::onFetchGroupsSuccess);
        connect(m_groupsRequest.get(), &LumivarApiRequest::failed, this,
                &PrivateShareDialog::onFetchContactsFailed);
        m_groupsRequest->send();
    } else {
        // Created only in user mode, so m_completer stays null in group mode; pressing Return in
        // the field confirms the picked user.
        m_completer = new LumivarUserNameCompleter(m_folder.account, m_userNameInput, m_requests,
                                                   m_avatars);
        connect(m_userNameInput, &QLineEdit::returnPressed, this,
                &PrivateShareDialog::onUserNameChoosed);
        fetchSharedItems();
    }

    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &PrivateShareDialog::onOkBtnClicked);
    connect(m_ui->mCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Clicking a row or editing the name clears an old status text such as "Updated successfully".
    connect(m_view, &QAbstractItemView::clicked, m_ui->mStatusText, &QLabel::clear);
    // In group mode the combo has a line edit because buildInputs made it editable; a non-editable
    // QComboBox returns no line edit.
    QLineEdit *input = m_toGroup ? m_groupInput->lineEdit() : m_userNameInput;
    connect(input, &QLineEdit::textChanged, m_ui->mStatusText, &QLabel::clear);
    connect(input, &QLineEdit::textChanged, this, &PrivateShareDialog::onNameInputEdited);
    // After any model reset a current row is chosen again, but only if none is left.
    connect(m_model, &QAbstractItemModel::modelReset, this, &PrivateShareDialog::selectFirstRow);

    adjustSize();
    // Inputs stay disabled, Close included, until onGetSharedItemsSuccess enables them.
    setInputsEnabled(false);
}

PrivateShareDialog::~PrivateShareDialog() = default;

PrivateShareDialog *PrivateShareDialog::showWithoutParent(const SharedFolder &folder, bool toGroup,
                                                          ShareRequestFactory *requests,
                                                          AvatarService *avatars)
{
    // With no parent, WA_DeleteOnClose is what frees the dialog, so the returned pointer is valid
    // only until the dialog closes.
    auto *dialog = new PrivateShareDialog(folder, toGroup, requests, avatars);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void PrivateShareDialog::buildInputs()
{
    m_userNameInput = new QLineEdit(this);
    m_userNameInput->setObjectName(QStringLiteral("mUsernameInputBar"));
    m_userNameInput->setAccessibleName(tr("User name or e-mail"));
    m_groupInput = new QComboBox(this);
    m_groupInput->setObjectName(QStringLiteral("mGroupInputBar"));
    m_groupInput->setAccessibleName(tr("Group name"));
    // Wide enough for the placeholder texts and for the completer's list,
    // which takes the field's width.
    m_ui->mInputStack->setMinimumWidth(260);
    // Both fields are always built and stacked, the user-name field at index 0 and the group combo
    // at index 1. Only the page for the mode is shown, while setInputsEnabled switches both.
    m_ui->mInputStack->insertWidget(0, m_userNameInput);
    m_ui->mInputStack->insertWidget(1, m_groupInput);

    if (m_toGroup) {
        m_ui->mInputStack->setCurrentIndex(1);
        m_groupInput->setEditable(true);
        m_groupInput->clearEditText();
        m_groupInput->lineEdit()->setPlaceholderText(tr("Enter the group name"));
        // While typing, the combo's own completer offers the group names added in
        // onFetchGroupsSuccess as a popup.
        m_groupInput->completer()->setCompletionMode(QCompleter::PopupCompletion);
        m_groupInput->clearEditText();
        m_ui->label->setBuddy(m_groupInput);
    } else {
        m_ui->mInputStack->setCurrentIndex(0);
        m_userNameInput->setPlaceholderText(tr("Enter user name or email address"));
        m_ui->label->setBuddy(m_userNameInput);
    }
    m_ui->label_2->setBuddy(m_ui->mPermission);
    m_ui->mPermission->setAccessibleName(tr("Permission"));
    m_ui->mOkBtn->setAccessibleName(tr("Share"));
    m_ui->mCancelBtn->setAccessibleName(tr("Close"));
    m_ui->mStatusText->setAccessibleName(tr("Status"));
}

void PrivateShareDialog::buildTable()
{
    m_view = new SharedItemsTableView(this);
    m_model = new SharedItemsTableModel(m_toGroup, this);
    // The model asks this lambda whether a share request is out, so table edits see the same busy
    // flag as the Share button.
    m_model->setRequestInProgressCheck([this] { return m_requestInProgress; });
    m_view->setModel(m_model);
    m_ui->verticalLayout_2->insertWidget(1, m_view);
    m_view->setItemDelegate(new SharedItemDelegate(this));
    // F2 opens the permission of the current row from the keyboard.
    m_view->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);

    // qOverload picks the group form (an id) or the user form of each signal and slot, and each
    // form is wired to its match. A group row's edit reaches sendShareRequest with an empty user,
    // and a user row's edit with group id 0.
    connect(m_model, qOverload<int, SharePermission>(&SharedItemsTableModel::updateShareItem), this,
            qOverload<int, SharePermission>(&PrivateShareDialog::onUpdateShareItem));
    connect(m_model,
            qOverload<const LumivarUser &, SharePermission>(
                    &SharedItemsTableModel::updateShareItem),
            this,
            qOverload<const LumivarUser &, SharePermission>(
                    &PrivateShareDialog::onUpdateShareItem));
    connect(m_model, qOverload<int, SharePermission>(&SharedItemsTableModel::removeShareItem), this,
            qOverload<int, SharePermission>(&PrivateShareDialog::onRemoveShareItem));
    connect(m_model,
            qOverload<const LumivarUser &, SharePermission>(
                    &SharedItemsTableModel::removeShareItem),
            this,
            qOverload<const LumivarUser &, SharePermission>(
                    &PrivateShareDialog::onRemoveShareItem));
    // Queued: the box's event loop must not run inside the editor's commit,
    // whose editor and index it could take away.
    connect(
            m_model, &SharedItemsTableModel::busy, this,
            [this] { showWarningBox(tr("The previous operation is still in progres"), this); },
            Qt::QueuedConnection);

    // Tab runs from the input to the permission, Share, the table and Close.
    QWidget::setTabOrder(m_ui->mInputStack, m_ui->mPermission);
    QWidget::setTabOrder(m_ui->mPermission, m_ui->mOkBtn);
    QWidget::setTabOrder(m_ui->mOkBtn, m_view);
    QWidget::setTabOrder(m_view, m_ui->mCancelBtn);
}

// Switches both input fields whatever the mode, plus the permission, Share and Close.
void PrivateShareDialog::setInputsEnabled(bool enabled)
{
    m_groupInput->setEnabled(enabled);
    m_userNameInput->setEnabled(enabled);
    m_ui->mOkBtn->setEnabled(enabled);
    m_ui->mCancelBtn->setEnabled(enabled);
    m_ui->mPermission->setEnabled(enabled);
}

void PrivateShareDialog::fetchSharedItems()
{
    // Resetting the LaterPtr hands any previous shares request to deleteLater before the new one
    // is connected and sent.
    m_sharedItemsRequest.reset(
            m_requests->sharedItems(m_folder.account, m_folder.repoId, m_folder.path));
    connect(m_sharedItemsRequest.get(), &GetPrivateShareItemsRequest::success, this,
            &PrivateShareDialog::onGetSharedItemsSuccess);
    connect(m_sharedItemsRequest.get(), &LumivarApiRequest::failed, this,
            &PrivateShareDialog::onGetSharedItemsFailed);
    m_sharedItemsRequest->send();
}

// m_groups is never cleared, so groups already held are merged by id.
void PrivateShareDialog::onFetchGroupsSuccess(const QList<LumivarGroup> &groups)
{
    QStringList names;
    for (const LumivarGroup &group : groups) {
        // Every name goes into the combo, repeats included, while m_groups keeps one entry per id.
        // For example, [{1,"Team"},{2,"Ops"},{1,"Team"}] makes the combo list Team, Ops, Team,
        // while m_groups holds ids 1 and 2, and id 1 keeps its first position with the later data.
        names.append(group.name);
        // A group listed twice is kept once, as listed last.
        auto same = std::find_if(m_groups.begin(), m_groups.end(),
                                 [&group](const LumivarGroup &g) { return g.id == group.id; });
        if (same != m_groups.end())
            *same = group;
        else
            m_groups.append(group);
    }
    // Adding items to an empty combo makes the first one current and fills the edit text, so the
    // text is cleared again to leave the field empty with its placeholder.
    if (!names.isEmpty()) {
        m_groupInput->addItems(names);
        m_groupInput->clearEditText();
    }
    fetchSharedItems();
}

// Wired only to the groups request; after the box the dialog is rejected.
void PrivateShareDialog::onFetchContactsFailed(const ApiError &)
{
    showWarningBox(tr("Failed to get your groups and contacts information"), this);
    reject();
}

void PrivateShareDialog::onGetSharedItemsSuccess(const QList<GroupShareInfo> &groupShares,
                                                 const QList<UserShareInfo> &userShares)
{
    // This is the only place the inputs are enabled, once the table holds the folder's shares.
    m_model->setShareItems(groupShares, userShares);
    selectFirstRow();
    setInputsEnabled(true);
}

void PrivateShareDialog::onGetSharedItemsFailed(const ApiError &)
{
    showWarningBox(tr("Failed to get share information of the folder"), this);
    reject();
}

// An existing current row is left alone; with an empty table, index(0, 0) is invalid and no row
// becomes current.
void PrivateShareDialog::selectFirstRow()
{
    if (!m_view->currentIndex().isValid())
        m_view->setCurrentIndex(m_model->index(0, 0));
}

// In group mode any non-blank text enables Share, and checkInput checks the name later. In user
// mode every edit disables Share until Return picks a valid completer user in onUserNameChoosed,
// so text typed after a pick needs a new pick.
void PrivateShareDialog::onNameInputEdited()
{
    if (m_toGroup)
        m_ui->mOkBtn->setEnabled(!inputText().isEmpty());
    else
        m_ui->mOkBtn->setEnabled(false);
}

void PrivateShareDialog::onUserNameChoosed()
{
    if (m_completer && m_completer->selectedUser().isValid())
        m_ui->mOkBtn->setEnabled(true);
}

// An editable combo's currentText is its edit text; trimming turns "  Ops " into "Ops".
QString PrivateShareDialog::inputText() const
{
    return (m_toGroup ? m_groupInput->currentText() : m_userNameInput->text()).trimmed();
}

SharePermission PrivateShareDialog::chosenPermission() const
{
    // Entry 0 of the permission box means read-write; every other entry means read-only.
    return m_ui->mPermission->currentIndex() != 0 ? ReadOnly : ReadWrite;
}

const LumivarGroup *PrivateShareDialog::groupNamed(const QString &name) const
{
    // Names are compared exactly, after the trimming in inputText. The returned pointer points
    // into m_groups and holds only until m_groups next changes.
    for (const LumivarGroup &group : m_groups) {
        if (group.name == name)
            return &group;
    }
    return nullptr;
}

// The checks run in order and stop at the first failure with one warning box. First an empty input
// is refused. For groups, an unknown name is refused, and so is a group already in the table under
// any permission. For users, a missing completer pick is refused, and so is the same user with the
// same permission.
bool PrivateShareDialog::checkInput()
{
    const QString text = inputText();
    const SharePermission permission = chosenPermission();
    if (text.isEmpty()) {
        showWarningBox(m_toGroup ? tr("Please enter the group name")
                                 : tr("Please enter the username"),
                       this);
        return false;
    }
    if (m_toGroup) {
        const LumivarGroup *group = groupNamed(text);
        if (!group) {
            showWarningBox(tr("No such group \"%1\"").arg(text), this);
            return false;
        }
        if (m_model->hasGroupItem(group->id)) {
            // The server takes a second share of the same group as an error;
            // a new permission is chosen in the table.
            showWarningBox(m_model->groupItem(group->id).permission == permission
                                   ? tr("Already shared to group %1").arg(text)
                                   : tr("Already shared to group %1 with the other permission: "
                                        "change its permission in the list")
                                             .arg(text),
                           this);
            return false;
        }
        return true;
    }
    const LumivarUser user = m_completer ? m_completer->selectedUser() : LumivarUser();
    if (!user.isValid()) {
        showWarningBox(tr("Please enter the username"), this);
        return false;
    }
    // A user already shared with the other permission passes, for example read-write held and
    // read-only chosen. onOkBtnClicked then sends an add, and the model updates that row.
    if (m_model->hasUserItem(user) && m_model->userItem(user).permission == permission) {
        showWarningBox(tr("Already shared to user %1").arg(text), this);
        return false;
    }
    return true;
}

void PrivateShareDialog::onOkBtnClicked()
{
    // The input is checked before the busy flag, so an invalid input is reported even while a
    // request is out.
    if (!checkInput())
        return;
    if (m_requestInProgress) {
        showWarningBox(tr("The previous operation is still in progres"), this);
        return;
    }
    const SharePermission permission = chosenPermission();
    if (m_toGroup) {
        // checkInput has just returned true, which in group mode requires groupNamed to find this
        // same text, so the pointer is not null here.
        const LumivarGroup group = *groupNamed(inputText());
        sendShareRequest(LumivarUser(), group.id, permission, AddShare);
        // The row is added or updated before the answer comes; onShareFailed puts the table back
        // with restoreItems.
        m_model->addOrUpdateGroupItem(GroupShareInfo{permission, group});
    } else {
        const LumivarUser user = m_completer->selectedUser();
        sendShareRequest(user, 0, permission, AddShare);
        m_model->addOrUpdateUserItem(UserShareInfo{permission, user});
    }
}

// groupId is 0 for user shares and user is an empty LumivarUser for group shares. Only one share
// request is held, and resetting m_shareRequest passes the previous one to deleteLater.
void PrivateShareDialog::sendShareRequest(const LumivarUser &user, int groupId,
                                          SharePermission permission, ShareOperation operation)
{
    m_shareRequest.reset(
            m_requests->changeShare(m_folder.account, m_folder.repoId, m_folder.path, user, groupId,
                                    permission, m_toGroup ? ShareToGroup : ShareToUser, operation));
    PrivateShareRequest *request = m_shareRequest.get();
    switch (operation) {
    case AddShare:
        connect(request, &PrivateShareRequest::success, this, &PrivateShareDialog::onShareSuccess);
        connect(request, &LumivarApiRequest::failed, this, &PrivateShareDialog::onShareFailed);
        break;
    case UpdateShare:
        connect(request, &PrivateShareRequest::success, this,
                &PrivateShareDialog::onUpdateShareSuccess);
        connect(request, &LumivarApiRequest::failed, this,
                &PrivateShareDialog::onUpdateShareFailed);
        break;
    case RemoveShare:
        connect(request, &PrivateShareRequest::success, this,
                &PrivateShareDialog::onRemoveShareSuccess);
        connect(request, &LumivarApiRequest::failed, this,
                &PrivateShareDialog::onRemoveShareFailed);
        break;
    }
    // Set before send() so that an answer emitted during send(), as a test's request may do,
    // clears the flag rather than being followed by it.
    m_requestInProgress = true;
    request->send();
}

// Table edits arrive here without a busy check of their own; the model refuses them while a
// request is out, through the check given to it in buildTable.
void PrivateShareDialog::onUpdateShareItem(int groupId, SharePermission permission)
{
    sendShareRequest(LumivarUser(), groupId, permission, UpdateShare);
}

void PrivateShareDialog::onUpdateShareItem(const LumivarUser &user, SharePermission permission)
{
    sendShareRequest(user, 0, permission, UpdateShare);
}

void PrivateShareDialog::onRemoveShareItem(int groupId, SharePermission permission)
{
    sendShareRequest(LumivarUser(), groupId, permission, RemoveShare);
}

void PrivateShareDialog::onRemoveShareItem(const LumivarUser &user, SharePermission permission)
{
    sendShareRequest(user, 0, permission, RemoveShare);
}

void PrivateShareDialog::onShareSuccess()
{
    m_requestInProgress = false;
    m_ui->mStatusText->clear();
}

// restoreItems puts back the rows as they were before the optimistic add.
void PrivateShareDialog::onShareFailed(const ApiError &error)
{
    m_requestInProgress = false;
    m_model->restoreItems();
    showWarningBox(tr("Share Operation Failed: %1").arg(error.toString()), this);
}

// The request, not the table, says which share changed and to what; for a group, only the id and
// permission are filled in. The changed row then becomes current.
void PrivateShareDialog::onUpdateShareSuccess()
{
    m_requestInProgress = false;
    const PrivateShareRequest *request = m_shareRequest.get();
    if (m_toGroup) {
        GroupShareInfo share;
        share.permission = request->permission();
        share.group.id = request->groupId();
        m_model->addOrUpdateGroupItem(share);
        m_view->setCurrentIndex(m_model->indexOfGroup(request->groupId()));
    } else {
        m_model->addOrUpdateUserItem(UserShareInfo{request->permission(), request->shareUser()});
        m_view->setCurrentIndex(m_model->indexOfUser(request->shareUser()));
    }
    m_ui->mStatusText->setText(tr("Updated successfully"));
}

// Unlike onShareFailed, this warns first and restores the rows after the box.
void PrivateShareDialog::onUpdateShareFailed(const ApiError &error)
{
    m_requestInProgress = false;
    showWarningBox(tr("Share Operation Failed: %1").arg(error.toString()), this);
    m_model->restoreItems();
}

// The table is not touched here, because it already shows the removal.
void PrivateShareDialog::onRemoveShareSuccess()
{
    m_requestInProgress = false;
    m_ui->mStatusText->setText(tr("Removed successfully"));
}

void PrivateShareDialog::onRemoveShareFailed(const ApiError &error)
{
    m_requestInProgress = false;
    showWarningBox(tr("Share Operation Failed: %1").arg(error.toString()), this);
    m_model->restoreItems();
}
