/*
 * Maps each change kind to a colour, an icon-font sign and whether it can be opened, and holds one
 * row per changed path. setCommitDetails throws away the old rows and rebuilds them from the
 * commit details. It adds the five plain lists in a fixed order, then the renamed files with their
 * old names kept. The items give the path as display text and tool tip, and a folder or file-type
 * icon. fileItemAt turns a view index back into its item.
 */
#include "event-details-model.h"

#include "mime-types.h"

#include <QIcon>

QColor eventDetailsColor(int kind)
{
    switch (kind) {
    case FileAdded:
    case DirAdded:
        return QColor("#6CC644");
    case FileDeleted:
    case DirDeleted:
        return QColor("#BD2C00");
    case FileModified:
        return QColor("#D0B44C");
    // FileRenamed and any unknown kind fall here and get grey.
    default:
        return QColor("#677A85");
    }
}

int eventDetailsGlyph(int kind)
{
    switch (kind) {
    case FileAdded:
    case DirAdded:
        return 0xF067; // plus
    case FileDeleted:
    case DirDeleted:
        return 0xF068; // minus
    case FileModified:
        return 0xF040; // pencil
    default:
        return 0xF061; // arrow to the right
    }
}

bool eventDetailsCanOpen(int kind)
{
    // Renamed and modified entries can be opened; only the two deleted kinds cannot.
    return kind != FileDeleted && kind != DirDeleted;
}

EventDetailsFileItem::EventDetailsFileItem(const QString &path, int kind, const QString &oldPath)
    : m_path(path), m_kind(kind), m_oldPath(oldPath)
{
    setEditable(false);
}

QVariant EventDetailsFileItem::data(int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_path;
    case Qt::DecorationRole:
        // Only added or deleted folders get the folder icon. Files take their icon from the name,
        // which for a renamed file is the new name.
        if (m_kind == DirAdded || m_kind == DirDeleted)
            return QIcon(QStringLiteral(":/images/folder.png"));
        return QIcon(getIconPathByFileName(m_path));
    default:
        return QVariant();
    }
}

EventDetailsListModel::EventDetailsListModel(const LumvEvent &event, QObject *parent)
    : QStandardItemModel(parent), m_event(event)
{ }

void EventDetailsListModel::setCommitDetails(const CommitDetails &details)
{
    clear();
    m_details = details;
    // Each list is paired with its kind so that one loop fills the rows in order. For example,
    // with 2 added files and 1 deleted file, rows 0 and 1 are FileAdded and row 2 is FileDeleted.
    const std::pair<const std::vector<QString> *, int> lists[] = {
            {&details.addedFiles, FileAdded},       {&details.deletedFiles, FileDeleted},
            {&details.modifiedFiles, FileModified}, {&details.addedDirs, DirAdded},
            {&details.deletedDirs, DirDeleted},
    };
    for (const auto &list : lists) {
        for (const QString &path : *list.first)
            appendRow(new EventDetailsFileItem(path, list.second));
    }
    // `first` of a pair is the old name and `second` the new one; the row's path is the new name.
    for (const auto &renamed : details.renamedFiles)
        appendRow(new EventDetailsFileItem(renamed.second, FileRenamed, renamed.first));
}

EventDetailsFileItem *EventDetailsListModel::fileItemAt(const QModelIndex &index) const
{
    // Indexes of other models are refused. The static_cast relies on setCommitDetails appending
    // nothing but EventDetailsFileItem rows.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<EventDetailsFileItem *>(item(index.row(), 0));
}
