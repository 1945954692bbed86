/*
 * Presents one folder's shares as a two-column table, reading either the group list or the user
 * list as m_groupMode chose at construction. Edits of column 1 arrive through setData, which
 * checks the in-progress callback, saves a copy of the current list, tells listeners through
 * updateShareItem or removeShareItem and changes the row at once. addOrUpdate*Item also save a
 * copy before merging a share. restoreItems swaps the saved copy back in, so it undoes only the
 * most recent change. onResize stores the name column's width, which data hands out as the size
 * hint the view's header follows.
 */
#include "shared-items-model.h"

namespace {

// The permission column's width; the name column gets the rest.
const int kPermissionColumnWidth = 150;
const int kRowHeight = 40;

// A linear scan returning the index of the first matching row, or -1 when none matches or the list
// is empty; callers test the result with >= 0.
template<typename Share>
int firstRowWhere(const QList<Share> &rows, const std::function<bool(const Share &)> &matches)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (matches(rows.at(i)))
            return i;
    }
    return -1;
}

// Gives every row of the share's user or group the share's permission;
// appends the share when there is none.
template<typename Share>
void setPermissionOrAppend(QList<Share> &rows, const Share &share,
                           const std::function<bool(const Share &)> &sameTarget)
{
    bool found = false;
    for (Share &row : rows) {
        if (sameTarget(row)) {
            row.permission = share.permission;
            found = true;
        }
    }
    if (!found)
        rows.append(share);
}

int rowOfGroup(const QList<GroupShareInfo> &rows, int groupId)
{
    return firstRowWhere<GroupShareInfo>(
            rows, [groupId](const GroupShareInfo &row) { return row.group.id == groupId; });
}

// Rows are found by LumivarUser equality, so a user matches whatever that operator compares.
int rowOfUser(const QList<UserShareInfo> &rows, const LumivarUser &user)
{
    return firstRowWhere<UserShareInfo>(
            rows, [&user](const UserShareInfo &row) { return row.user == user; });
}

} // namespace

SharedItemsTableModel::SharedItemsTableModel(bool groupMode, QObject *parent)
    : QAbstractTableModel(parent), m_groupMode(groupMode)
{ }

void SharedItemsTableModel::setRequestInProgressCheck(std::function<bool()> check)
{
    m_requestInProgress = std::move(check);
}

int SharedItemsTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Only one list is the table at a time; the other list is kept but never shown.
    return int(m_groupMode ? m_groupItems.size() : m_userItems.size());
}

int SharedItemsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SharedItemsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    // A valid index can still name a row past the current list's end, and such cells get no data.
    if (row >= rowCount())
        return QVariant();
    // Read once for the display and edit roles below, which treat any value other than ReadWrite
    // as read-only.
    const SharePermission permission
            = m_groupMode ? m_groupItems.at(row).permission : m_userItems.at(row).permission;

    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return m_groupMode ? m_groupItems.at(row).group.name : m_userItems.at(row).user.name;
        return permission != ReadWrite ? tr("Read Only") : tr("Read Write");
    case Qt::EditRole:
        if (column == 0)
            return QVariant();
        // This is the editor's entry index: ReadWrite gives 0 and anything else gives 1, the same
        // values setData accepts, so the editor opens on the current choice.
        return permission != ReadWrite ? 1 : 0;
    case Qt::ToolTipRole:
        if (column == 1)
            return tr("Click to edit");
        if (!m_groupMode)
            return m_userItems.at(row).user.displayEmail();
        // A group without an owner gets no tooltip rather than "Created by " followed by an empty
        // name.
        if (m_groupItems.at(row).group.owner.isEmpty())
            return QVariant();
        return tr("Created by %1").arg(m_groupItems.at(row).group.owner);
    case Qt::AccessibleTextRole:
        // What a screen reader says of the cell: the name, or the
        // permission, alone.
        return data(index, Qt::DisplayRole);
    case Qt::SizeHintRole:
        // The name width comes from onResize and is 300 until the first resize; for example, a
        // 500-pixel viewport gives 350, with rows 40 pixels high.
        return column == 0 ? QSize(m_nameColumnWidth, kRowHeight)
                           : QSize(kPermissionColumnWidth, kRowHeight);
    default:
        return QVariant();
    }
}

bool SharedItemsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The busy check comes before every other test, so while a request is out even an invalid edit
    // emits busy and returns false, and nothing is saved or changed.
    if (m_requestInProgress && m_requestInProgress()) {
        emit busy();
        return false;
    }
    if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount())
        return false;
    const int choice = value.toInt();
    const int row = index.row();
    // Only the entries of the editor mean something; the separator (2) or a
    // stray value would otherwise become a permission.
    if (choice != ReadWrite && choice != ReadOnly && choice != kRemoveShare)
        return false;

    // The copy is taken before either branch below, so restoreItems, called when the server
    // refuses, brings back the row as it was, including a row just removed.
    if (m_groupMode)
        m_previousGroupItems = m_groupItems;
    else
        m_previousUserItems = m_userItems;
    const SharePermission current
            = m_groupMode ? m_groupItems.at(row).permission : m_userItems.at(row).permission;

    // The signal goes out while the row still exists, carrying the permission it had; then the row
    // is removed with its own begin/end notification.
    if (choice == kRemoveShare) {
        if (m_groupMode)
            emit removeShareItem(m_groupItems.at(row).group.id, current);
        else
            emit removeShareItem(m_userItems.at(row).user, current);
        removeRows(row, 1);
        return true;
    }
    const auto permission = SharePermission(choice);
    // Choosing the permission already held succeeds with no signal, so no request follows; the
    // copy taken above then equals the current list.
    if (permission == current)
        return true;
    if (m_groupMode) {
        // The signal goes first, then the new permission is stored, then dataChanged makes the
        // view repaint the cell; for example, choosing 1 on a ReadWrite row emits updateShareItem
        // with ReadOnly.
        emit updateShareItem(m_groupItems.at(row).group.id, permission);
        m_groupItems[row].permission = permission;
    } else {
        emit updateShareItem(m_userItems.at(row).user, permission);
        m_userItems[row].permission = permission;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant SharedItemsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return m_groupMode ? tr("Group") : tr("User");
    if (section == 1)
        return tr("Permission");
    return QVariant();
}

Qt::ItemFlags SharedItemsTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    // Only the permission column is editable; the names are fixed.
    if (index.column() == 1)
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    return QAbstractTableModel::flags(index);
}

bool SharedItemsTableModel::removeRows(int row, int, const QModelIndex &parent)
{
    // Only one row is removed, whatever count says, and an out-of-range row is refused with false.
    if (row < 0 || row >= rowCount())
        return false;
    beginRemoveRows(parent, row, row);
    if (m_groupMode)
        m_groupItems.removeAt(row);
    else
        m_userItems.removeAt(row);
    endRemoveRows();
    return true;
}

void SharedItemsTableModel::setShareItems(const QList<GroupShareInfo> &groupShares,
                                          const QList<UserShareInfo> &userShares)
{
    // This is a reset because both lists are replaced wholesale; neither saved copy is touched, so
    // a later restoreItems brings back whatever was saved before.
    beginResetModel();
    m_groupItems = groupShares;
    m_userItems = userShares;
    endResetModel();
}

void SharedItemsTableModel::addOrUpdateUserItem(const UserShareInfo &share)
{
    // The copy is taken in both modes, but restoreItems restores only the list of the model's own
    // mode.
    m_previousUserItems = m_userItems;
    beginResetModel();
    setPermissionOrAppend<UserShareInfo>(m_userItems, share, [&share](const UserShareInfo &row) {
        return row.user == share.user;
    });
    endResetModel();
}

void SharedItemsTableModel::addOrUpdateGroupItem(const GroupShareInfo &share)
{
    m_previousGroupItems = m_groupItems;
    beginResetModel();
    setPermissionOrAppend<GroupShareInfo>(m_groupItems, share, [&share](const GroupShareInfo &row) {
        return row.group.id == share.group.id;
    });
    endResetModel();
}

// This puts back the copy from the last setData or addOrUpdate*Item. Called twice, it restores the
// same copy again; before any change, it restores an empty list.
void SharedItemsTableModel::restoreItems()
{
    beginResetModel();
    if (m_groupMode)
        m_groupItems = m_previousGroupItems;
    else
        m_userItems = m_previousUserItems;
    endResetModel();
}

bool SharedItemsTableModel::hasGroupItem(int groupId) const
{
    return rowOfGroup(m_groupItems, groupId) >= 0;
}

bool SharedItemsTableModel::hasUserItem(const LumivarUser &user) const
{
    return rowOfUser(m_userItems, user) >= 0;
}

GroupShareInfo SharedItemsTableModel::groupItem(int groupId) const
{
    const int row = rowOfGroup(m_groupItems, groupId);
    return row >= 0 ? m_groupItems.at(row) : GroupShareInfo();
}

UserShareInfo SharedItemsTableModel::userItem(const LumivarUser &user) const
{
    const int row = rowOfUser(m_userItems, user);
    return row >= 0 ? m_userItems.at(row) : UserShareInfo();
}

QModelIndex SharedItemsTableModel::indexOfGroup(int groupId) const
{
    // qMax turns "not found" (-1) into row 0, so a caller can tell a miss from the first row only
    // through hasGroupItem.
    return index(qMax(0, rowOfGroup(m_groupItems, groupId)), 0);
}

QModelIndex SharedItemsTableModel::indexOfUser(const LumivarUser &user) const
{
    return index(qMax(0, rowOfUser(m_userItems, user)), 0);
}

void SharedItemsTableModel::onResize(const QSize &size)
{
    // The name column gets what the fixed permission column leaves: for example, a 500-pixel-wide
    // view gives 350.
    m_nameColumnWidth = size.width() - kPermissionColumnWidth;
    // dataChanged over column 0 makes views ask for SizeHintRole again; an empty table has no
    // range to report.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}
