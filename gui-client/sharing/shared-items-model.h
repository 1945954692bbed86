/*
 * SharedItemsTableModel: the shares of one folder as a two-column table
 * (who, permission), either the user shares or the group shares, fixed at
 * construction. It sends nothing itself: an edit of the permission column
 * changes the row at once and emits updateShareItem or removeShareItem,
 * which the share dialog answers with a web request. Before each change it
 * keeps a copy of the rows, which restoreItems puts back when the server
 * refused the change.
 *
 *     auto *model = new SharedItemsTableModel(toGroup, dialog);
 *     model->setRequestInProgressCheck([dialog] { return dialog->requestInProgress(); });
 *     connect(model, &SharedItemsTableModel::busy, ...);          // say "still in progress"
 *     connect(model, qOverload<const LumivarUser &, SharePermission>(
 *                            &SharedItemsTableModel::removeShareItem), ...);
 *     model->setShareItems(groupShares, userShares);
 *
 * Column 1 is edited with an integer (Qt::EditRole): 0 read-write, 1
 * read-only, kRemoveShare removes the share. While the dialog's share
 * request is in progress every edit is refused (busy) and nothing changes.
 * Texts are translated in this class's context. GUI thread only.
 */
#ifndef TV_CLIENT_SHARED_ITEMS_MODEL_H
#define TV_CLIENT_SHARED_ITEMS_MODEL_H

#include "share-records.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSize>

#include <functional>

class SharedItemsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The edit value of "Remove Share" (the index of that entry in the
    // permission editor, after the two permissions and a separator).
    static const int kRemoveShare = 3;

    explicit SharedItemsTableModel(bool groupMode, QObject *parent = nullptr);

    // What tells whether a share request is still out; none: never.
    void setRequestInProgressCheck(std::function<bool()> check);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Removes the one row `row` (`count` is not used).
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Replaces every row (a reset).
    void setShareItems(const QList<GroupShareInfo> &groupShares,
                       const QList<UserShareInfo> &userShares);
    // Gives the row of the share's user (by e-mail) or group (by id) the
    // share's permission, or appends the share as a new row (a reset).
    void addOrUpdateUserItem(const UserShareInfo &share);
    void addOrUpdateGroupItem(const GroupShareInfo &share);
    // Puts back the rows as they were before the last change (a reset).
    void restoreItems();

    bool hasGroupItem(int groupId) const;
    bool hasUserItem(const LumivarUser &user) const;
    // The first row of that group or user; a default record when none.
    GroupShareInfo groupItem(int groupId) const;
    UserShareInfo userItem(const LumivarUser &user) const;
    // Column 0 of the first row of that group or user; (0, 0) when none
    // (invalid on an empty table).
    QModelIndex indexOfGroup(int groupId) const;
    QModelIndex indexOfUser(const LumivarUser &user) const;

    bool isGroupShare() const { return m_groupMode; }
    int nameColumnWidth() const { return m_nameColumnWidth; }

public slots:
    // The view's new size: the name column takes what the permission
    // column leaves.
    void onResize(const QSize &size);

signals:
    // Emitted when an edit changed the permission of a group's or a user's
    // share to `permission`; the row shows it already.
    void updateShareItem(int groupId, SharePermission permission);
    void updateShareItem(const LumivarUser &user, SharePermission permission);
    // Emitted when an edit removed a share that had `permission`, just
    // before its row goes.
    void removeShareItem(int groupId, SharePermission permission);
    void removeShareItem(const LumivarUser &user, SharePermission permission);
    // Emitted when an edit was refused because a share request is still in
    // progress.
    void busy();

private:
    QList<UserShareInfo> m_userItems;
    QList<UserShareInfo> m_previousUserItems;
    QList<GroupShareInfo> m_groupItems;
    QList<GroupShareInfo> m_previousGroupItems;
    bool m_groupMode;
    int m_nameColumnWidth = 300;
    std::function<bool()> m_requestInProgress;
};

#endif
