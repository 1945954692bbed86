/*
 * SearchResultListView: the search tab's list of hits over a
 * SearchResultListModel. A double click, or Enter on the current row, asks
 * to open a hit with openRequested, which the tab answers; the context
 * menu (also from the keyboard's menu key) offers "Show in folder", which
 * opens the folder holding the selected hit through the repository
 * service: its synced folder, or the file browser at that folder.
 *
 *     auto *view = new SearchResultListView(repos);
 *     view->setModel(model);
 *     connect(view, &SearchResultListView::openRequested, tab, &SearchTab::onDoubleClicked);
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_SEARCH_RESULT_LIST_VIEW_H
#define TV_CLIENT_SEARCH_RESULT_LIST_VIEW_H

#include <QListView>

class QAction;
class QMenu;
class RepoService;

class SearchResultListView : public QListView
{
    Q_OBJECT

public:
    // `repos` opens folders; it must outlive the view.
    explicit SearchResultListView(RepoService *repos, QWidget *parent = nullptr);

    QAction *showInFolderAction() const { return m_showInFolderAction; }

signals:
    // Emitted when the user opened the row of `index` (double click, Enter).
    void openRequested(const QModelIndex &index);
    // Emitted with the context menu just before it runs (tests).
    void contextMenuAboutToShow(QMenu *menu);

public slots:
    void openParentDir();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    RepoService *m_repos;
    QAction *m_showInFolderAction;
};

#endif
