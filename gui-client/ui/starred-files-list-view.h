/*
 * StarredFilesListView: the starred tab's list over a StarredFilesListModel.
 * A double click (or Enter) opens an item, and so does "Open" in the
 * context menu (also from the keyboard's menu key), which offers "view on
 * Web" as well:
 *
 *   - a file opens from its synced folder, else from the server (the
 *     repository service hands it to the file browser's opener);
 *   - a folder or a library opens its synced folder, else the file
 *     browser at that folder;
 *   - on the web, a file's page is "lib/ID/file/PATH", a folder's
 *     "library/ID/LIBRARY/PATH" and a library's "library/ID/NAME" below
 *     the current account's server, handed to the desktop (openUrl), each
 *     name one encoded URL path segment.
 *
 *     auto *view = new StarredFilesListView(accounts, &repos);
 *     view->setModel(model);
 *
 * Hovering a row shows its whole name. GUI thread.
 */
#ifndef TV_CLIENT_STARRED_FILES_LIST_VIEW_H
#define TV_CLIENT_STARRED_FILES_LIST_VIEW_H

#include <QListView>
#include <QUrl>

class AccountManager;
class Account;
class QAction;
class QMenu;
class RepoService;
class StarredItem;

// The server page of `item` for `account`; invalid without a valid account.
QUrl starredItemWebUrl(const Account &account, const StarredItem &item);

class StarredFilesListView : public QListView
{
    Q_OBJECT

public:
    // Both must outlive the view.
    StarredFilesListView(AccountManager *accounts, RepoService *repos, QWidget *parent = nullptr);

    QAction *openAction() const { return m_openAction; }
    QAction *viewOnWebAction() const { return m_viewOnWebAction; }

signals:
    // Emitted with the context menu just before it runs (tests).
    void contextMenuAboutToShow(QMenu *menu);

public slots:
    void onItemDoubleClicked(const QModelIndex &index);
    void openLocalFile();
    void viewFileOnWeb();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const StarredItem *itemAt(const QModelIndex &index) const;
    void open(const StarredItem &item);

    AccountManager *m_accounts;
    RepoService *m_repos;
    QAction *m_openAction;
    QAction *m_viewOnWebAction;
};

#endif
