/*
 * Fills a three-column tree widget from either a folder listing or search hits, keeping the shown
 * entries in m_dirents or m_results; each setter clears the other list, so only one is ever
 * non-empty. Each item stores its position in that list under Qt::UserRole, and activation maps
 * the row back to its entry through it. The single-row edits copy the listing, change the copy and
 * rebuild every row through setDirents, so stored positions always match list positions.
 */
#include "browser-entry-list.h"

#include "mime-types.h"
#include "text-helpers.h"

#include <QHeaderView>
#include <QIcon>

BrowserEntryList::BrowserEntryList(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(3);
    setHeaderLabels({tr("Name"), tr("Last Modified"), tr("Size")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(24, 24));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(this, &QTreeWidget::itemActivated, this, &BrowserEntryList::onItemActivated);
}

void BrowserEntryList::addRow(const QString &name, const QString &detail, bool isDir, qint64 mtime,
                              qint64 size)
{
    auto *item = new QTreeWidgetItem(this);
    item->setText(0, name);
    item->setIcon(0, QIcon(isDir ? getFolderIconPath() : getIconPathByFileNameV2(name)));
    if (!detail.isEmpty())
        item->setToolTip(0, detail);
    // A time of zero or less leaves the column empty, and folders show no size.
    item->setText(1, mtime > 0 ? readableTime(mtime, false) : QString());
    item->setText(2, isDir ? QString() : readableFileSize(size));
    // The item was already added, so the count minus one is its own position: the third row added
    // stores 2.
    item->setData(0, Qt::UserRole, topLevelItemCount() - 1);
}

void BrowserEntryList::setDirents(const QList<LumvDirent> &dirents)
{
    clear();
    m_results.clear();
    m_dirents = dirents;
    for (const LumvDirent &dirent : dirents)
        addRow(dirent.name, QString(), dirent.isDir(), dirent.mtime, dirent.size);
}

void BrowserEntryList::setSearchResults(const std::vector<FileSearchResult> &results)
{
    clear();
    m_dirents.clear();
    m_results = results;
    for (const FileSearchResult &result : results)
        addRow(result.name, result.fullpath, result.isDir, result.lastModified, result.size);
}

void BrowserEntryList::onItemActivated(QTreeWidgetItem *item)
{
    const int row = item ? item->data(0, Qt::UserRole).toInt() : -1;
    // Only one list is non-empty at a time, so a stored position can belong to only one of them; a
    // null item gives -1, which emits nothing.
    if (row >= 0 && row < m_dirents.size())
        emit direntActivated(m_dirents.at(row));
    else if (row >= 0 && row < int(m_results.size()))
        emit searchResultActivated(m_results.at(size_t(row)));
}

int BrowserEntryList::rowNamed(const QString &name) const
{
    // A linear scan that returns the first row with exactly this name.
    for (int row = 0; row < m_dirents.size(); ++row)
        if (m_dirents.at(row).name == name)
            return row;
    return -1;
}

void BrowserEntryList::appendItem(const LumvDirent &dirent)
{
    insertItem(m_dirents.size(), dirent);
}

void BrowserEntryList::insertItem(int row, const LumvDirent &dirent)
{
    // A row equal to the size appends. The call is refused while search hits are shown, because
    // rebuilding through setDirents would replace them with the listing.
    if (row < 0 || row > m_dirents.size() || !m_results.empty())
        return;
    QList<LumvDirent> dirents = m_dirents;
    dirents.insert(row, dirent);
    setDirents(dirents);
}

void BrowserEntryList::removeItemNamed(const QString &name)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    QList<LumvDirent> dirents = m_dirents;
    dirents.removeAt(row);
    setDirents(dirents);
}

void BrowserEntryList::renameItemNamed(const QString &name, const QString &newName)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    QList<LumvDirent> dirents = m_dirents;
    dirents[row].name = newName;
    setDirents(dirents);
}

void BrowserEntryList::replaceItem(const QString &name, const LumvDirent &dirent)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    QList<LumvDirent> dirents = m_dirents;
    dirents[row] = dirent;
    setDirents(dirents);
}
