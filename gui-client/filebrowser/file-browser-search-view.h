/*
 * FileBrowserSearchView: the table of a file browser window's search hits,
 * with a one-item context menu ("Show in folder") and double-click opening;
 * FileBrowserSearchItemDelegate paints its rows.
 *
 *     auto *view = new FileBrowserSearchView(window);
 *     view->setModel(searchModel);            // a FileBrowserSearchModel
 *     view->setItemDelegate(new FileBrowserSearchItemDelegate(window));
 *     view->setOpener(openSearchHit);
 *     connect(view, &FileBrowserSearchView::showFolderRequested, window, ...);
 *     connect(view, &FileBrowserSearchView::clearSearchBar, searchBox, &QLineEdit::clear);
 *
 * The hits stay in the server's order until the user sorts by a column;
 * folders then stay above files. "Show in folder" (one row selected) asks
 * the window to show the hit's parent folder, then to clear its search
 * box. A double click (or Enter) opens the hit through the opener its
 * window hands in (the window's FileBrowserCollaborators::openSearchHit:
 * a folder in the file browser, a file locally; none set: nothing opens);
 * a folder clears the search box first. GUI thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_SEARCH_VIEW_H
#define TV_CLIENT_FILE_BROWSER_SEARCH_VIEW_H

#include "starred-search-requests.h"

#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <memory>

class FileBrowserSearchModel;
class FileSearchSortFilterProxyModel;
class QAction;
class QMenu;

class FileBrowserSearchView : public QTableView
{
    Q_OBJECT

public:
    using Opener = std::function<void(const QString &repoId, const QString &path)>;

    explicit FileBrowserSearchView(QWidget *parent = nullptr);
    ~FileBrowserSearchView() override;

    // Takes a FileBrowserSearchModel (anything else is refused).
    void setModel(QAbstractItemModel *model) override;
    FileSearchSortFilterProxyModel *proxyModel() const { return m_proxy; }
    // How a hit is opened.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // The menu to show for a click at `pos` (viewport coordinates), with
    // its hit kept until finishContextMenu; null for none.
    QMenu *prepareContextMenu(const QPoint &pos);
    void finishContextMenu();
    QMenu *contextMenu() const { return m_menu; }
    QAction *showInFolderAction() const { return m_showInFolderAction; }

signals:
    // Emitted when the window is to show `path`, a folder of its library.
    void showFolderRequested(const QString &path);
    // Emitted when the window is to empty its search box.
    void clearSearchBar();

public slots:
    void onAboutToReset();
    void openParentDir();
    void onItemDoubleClicked(const QModelIndex &index);
    // Closes an open menu (the window is closing).
    void closeMenus();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const FileSearchResult *resultOfProxyRow(int row) const;

    FileBrowserSearchModel *m_model = nullptr;
    FileSearchSortFilterProxyModel *m_proxy = nullptr;
    std::unique_ptr<FileSearchResult> m_contextItem;
    QMenu *m_menu;
    QAction *m_showInFolderAction;
    Opener m_opener;
};

class FileBrowserSearchItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileBrowserSearchItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif
