/*
 * SyncErrorsTableView: the table of the sync errors window, over a
 * SyncErrorsTableModel. Its context menu ("delete", on a row with the right
 * mouse button or the menu key) deletes the rows selected when it opened;
 * a double click (or Enter) on a row opens the local folder of its library.
 * Below the last row the menu does not open and nothing is captured.
 *
 *     auto *view = new SyncErrorsTableView;
 *     view->setModel(model);                 // a SyncErrorsTableModel
 *
 * Resizing tells the model the view's width, which shares it among the
 * columns; the view's natural width is the one at which they have their
 * starting widths. GUI thread.
 */
#ifndef TV_CLIENT_SYNC_ERRORS_VIEW_H
#define TV_CLIENT_SYNC_ERRORS_VIEW_H

#include "file-sync-error.h"

#include <QTableView>

#include <vector>

class QAction;
class QMenu;
class SyncErrorsTableModel;

class SyncErrorsTableView : public QTableView
{
    Q_OBJECT

public:
    explicit SyncErrorsTableView(QWidget *parent = nullptr);

    QMenu *contextMenu() const { return m_menu; }
    QAction *deleteAction() const { return m_deleteAction; }
    // The records captured when the menu last opened.
    const std::vector<FileSyncError> &capturedErrors() const { return m_captured; }
    // Captures the selected rows for a menu opened on `row`; false (nothing
    // captured) when there is no row there.
    bool captureSelection(int row);

    // Wide enough that the columns take their starting widths, with the
    // time whole beside a vertical scroll bar: a window that takes its
    // layout's natural size shows them all. The height is the base class's.
    QSize sizeHint() const override;

signals:
    // Emitted when deleting the captured errors failed (the ones after the
    // failure were not tried, and the list is not read again).
    void deleteFailed();
    // Emitted with the local folder of a double-clicked error's library.
    void openFolderRequested(const QString &folder);

public slots:
    void onItemDoubleClicked(const QModelIndex &index);
    void onDeleteFileAsyncError();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    SyncErrorsTableModel *errorsModel() const;

    QMenu *m_menu;
    QAction *m_deleteAction;
    std::vector<FileSyncError> m_captured;
};

#endif
