/*
 * EventDetailsListView: the changed paths of one activity, each painted
 * with its coloured sign (EventDetailsFileItemDelegate). A double click or
 * Enter, or "Open" in the context menu, opens an entry that still exists;
 * "Open parent folder" opens the entry's folder ("." for the library's
 * top). Both are asked for with signals, which the dialog hands to the
 * repository service.
 *
 *     auto *view = new EventDetailsListView(event);
 *     view->setModel(model);                 // an EventDetailsListModel
 *     connect(view, &EventDetailsListView::openFileRequested, ...);
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_EVENT_DETAILS_VIEW_H
#define TV_CLIENT_EVENT_DETAILS_VIEW_H

#include "activity-requests.h"

#include <QListView>
#include <QStyledItemDelegate>

class EventDetailsFileItem;
class QAction;
class QMenu;

class EventDetailsListView : public QListView
{
    Q_OBJECT

public:
    explicit EventDetailsListView(const LumvEvent &event, QWidget *parent = nullptr);

    QMenu *contextMenu() const { return m_menu; }
    QAction *openAction() const { return m_openAction; }
    QAction *openParentAction() const { return m_openParentAction; }
    // The row of the last context menu; null before the first.
    EventDetailsFileItem *contextItem() const { return m_contextItem; }

    // The folder of a library path, "." for one at the top.
    static QString parentFolder(const QString &path);

signals:
    // Emitted when the user opens `path` (a file or folder) of library `repoId`.
    void openFileRequested(const QString &repoId, const QString &path);
    // Emitted when the user opens the folder `path` ("." for the top).
    void openFolderRequested(const QString &repoId, const QString &path);

public slots:
    void onItemDoubleClicked(const QModelIndex &index);
    void onOpen();
    void onOpenInFileBrowser();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    EventDetailsFileItem *itemAt(const QModelIndex &index) const;

    LumvEvent m_event;
    QMenu *m_menu;
    QAction *m_openAction;
    QAction *m_openParentAction;
    EventDetailsFileItem *m_contextItem = nullptr;
};

// Paints a row: its sign in the kind's colour, then the path (for a new
// name "old -> new") in that colour, 30 pixels high.
class EventDetailsFileItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit EventDetailsFileItemDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // The path's tool tip as plain text.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

#endif
