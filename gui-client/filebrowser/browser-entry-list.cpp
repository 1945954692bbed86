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
    item->setText(1, mtime > 0 ? readableTime(mtime, false) : QString());
    item->setText(2, isDir ? QString() : readableFileSize(size));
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
    if (row >= 0 && row < m_dirents.size())
        emit direntActivated(m_dirents.at(row));
    else if (row >= 0 && row < int(m_results.size()))
        emit searchResultActivated(m_results.at(size_t(row)));
}
