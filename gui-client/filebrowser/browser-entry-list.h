/*
 * BrowserEntryList: the plain list a file browser window shows its folder
 * listing or its search hits in, one row per entry with its name, time of
 * last change and size.
 *
 *     auto *list = new BrowserEntryList(this);
 *     list->setDirents(dirents);               // or setSearchResults(hits)
 *     connect(list, &BrowserEntryList::direntActivated, this, ...);
 *
 * A row is opened by a double click or by Enter on it (`direntActivated`,
 * `searchResultActivated`). A finished operation changes single rows with
 * the file table model's calls (appendItem, insertItem, removeItemNamed,
 * renameItemNamed, replaceItem), so a richer table can take its place.
 * GUI thread.
 */
#ifndef TV_CLIENT_BROWSER_ENTRY_LIST_H
#define TV_CLIENT_BROWSER_ENTRY_LIST_H

#include "lumv-dirent.h"
#include "starred-search-requests.h"

#include <QList>
#include <QTreeWidget>

#include <vector>

class BrowserEntryList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit BrowserEntryList(QWidget *parent = nullptr);

    // Shows a folder's entries in the server's order.
    void setDirents(const QList<LumvDirent> &dirents);
    // Shows search hits, each with its folder in the library.
    void setSearchResults(const std::vector<FileSearchResult> &results);
    int rowCount() const { return topLevelItemCount(); }
    const QList<LumvDirent> &dirents() const { return m_dirents; }

    // Single rows, each looked up by its exact name (the first such row);
    // a name not listed changes nothing.
    void appendItem(const LumvDirent &dirent);
    // Nothing when `row` is past the last row.
    void insertItem(int row, const LumvDirent &dirent);
    void removeItemNamed(const QString &name);
    void renameItemNamed(const QString &name, const QString &newName);
    void replaceItem(const QString &name, const LumvDirent &dirent);

signals:
    // Emitted when the user opens a listed entry.
    void direntActivated(const LumvDirent &dirent);
    // Emitted when the user opens a search hit.
    void searchResultActivated(const FileSearchResult &result);

private slots:
    void onItemActivated(QTreeWidgetItem *item);

private:
    void addRow(const QString &name, const QString &detail, bool isDir, qint64 mtime, qint64 size);
    int rowNamed(const QString &name) const;

    QList<LumvDirent> m_dirents;
    std::vector<FileSearchResult> m_results;
};

#endif
