/*
 * Keeps a copy of the server's search hits and shows them as a flat three-column table: name with
 * a folder or file-type icon, last modified time, and size, which is left blank for folders.
 * resultAt is the bounds-checked access used by data() and by the sorting proxy. The proxy
 * compares source rows: it first puts folders before files, then compares the name column
 * naturally and leaves other columns to the default comparison.
 */
#include "file-browser-search-model.h"

#include "file-row-painting.h"
#include "mime-types.h"
#include "text-helpers.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace {

// Serves both as the column count and as the bound that data() checks.
constexpr int kColumnCount = 3;
constexpr int kSearchIconSize = 28;

} // namespace

FileBrowserSearchModel::FileBrowserSearchModel(QObject *parent) : QAbstractTableModel(parent) { }

void FileBrowserSearchModel::setSearchResults(const std::vector<FileSearchResult> &results)
{
    // A full reset: views drop their rows and selection, then read the new copy.
    beginResetModel();
    m_results = results;
    endResetModel();
}

const FileSearchResult *FileBrowserSearchModel::resultAt(int row) const
{
    // Negative rows and rows past the end give null, and the size_t cast only happens after the
    // check.
    if (row < 0 || size_t(row) >= m_results.size())
        return nullptr;
    return &m_results[size_t(row)];
}

bool FileBrowserSearchModel::isFolder(const FileSearchResult &result)
{
    // The server marks a folder's path with a final "/"; "is_dir" is taken
    // too, so that a folder sent without the slash does not show as a file.
    return result.fullpath.endsWith(QLatin1Char('/')) || result.isDir;
}

int FileBrowserSearchModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(m_results.size());
}

int FileBrowserSearchModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant FileBrowserSearchModel::data(const QModelIndex &index, int role) const
{
    const FileSearchResult *result = index.isValid() ? resultAt(index.row()) : nullptr;
    if (!result || index.column() >= kColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return result->name;
        case 1:
            return result->lastModified;
        default:
            // Folders show an empty string in the size column; files show their raw size value.
            return isFolder(*result) ? QVariant(QString()) : QVariant(result->size);
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // Only the name column carries an icon.
        return QIcon(isFolder(*result) ? QStringLiteral(":/images/files_v2/file_folder.png")
                                       : getIconPathByFileNameV2(result->name))
                .pixmap(kSearchIconSize, kSearchIconSize);
    case Qt::SizeHintRole:
        return QSize(120, 40);
    default:
        return QVariant();
    }
}

QVariant FileBrowserSearchModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    return fileTableHeaderData({tr("Name"), tr("Last Modified"), tr("Size")}, section, orientation,
                               role);
}

FileSearchSortFilterProxyModel::FileSearchSortFilterProxyModel(FileBrowserSearchModel *model)
    : QSortFilterProxyModel(model), m_model(model)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool FileSearchSortFilterProxyModel::lessThan(const QModelIndex &left,
                                              const QModelIndex &right) const
{
    // lessThan receives source indexes, so their rows index the model directly.
    const FileSearchResult *a = m_model->resultAt(left.row());
    const FileSearchResult *b = m_model->resultAt(right.row());
    if (!a || !b)
        return QSortFilterProxyModel::lessThan(left, right);
    const bool aFolder = FileBrowserSearchModel::isFolder(*a);
    const bool bFolder = FileBrowserSearchModel::isFolder(*b);
    if (aFolder != bFolder)
        return sortOrder() == Qt::AscendingOrder ? !bFolder : bFolder;
    // Within the same kind, columns other than the name use the default, case-insensitive
    // comparison.
    if (left.column() != 0 || right.column() != 0)
        return QSortFilterProxyModel::lessThan(left, right);
    return naturalCompare(a->name, b->name) < 0;
}
