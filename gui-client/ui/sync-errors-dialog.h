/*
 * SyncErrorsDialog: the "File Sync Errors" window: the daemon's newest
 * file sync errors (library, path, error, time) and "No sync errors." while
 * there are none. (No help page on the errors exists, so the window links
 * to none; each error's text says what went wrong.) The user
 * deletes entries (context menu) and opens an error's library folder (a
 * double click).
 *
 * It shows the client's one shared SyncErrorsTableModel (which polls and
 * tells the tray about new errors); its creator keeps the window (no
 * parent) and reuses it; closing only hides it:
 *
 *     auto *dialog = new SyncErrorsDialog(errors, &syncErrorStore);
 *     connect(dialog, &SyncErrorsDialog::errorsSeen, ...);  // the tray's flag
 *     dialog->updateErrors();
 *     dialog->show(); dialog->raise(); dialog->activateWindow();
 *
 * Every show forgets the per-library error marks of the current account
 * (SyncErrorStore::removeAllRepoSyncErrors) and emits errorsSeen, so that
 * the tray leaves its error state. Folders open through the system's URL
 * handler (desktop-helpers.h) unless a test sets its own opener. GUI
 * thread.
 */
#ifndef TV_CLIENT_SYNC_ERRORS_DIALOG_H
#define TV_CLIENT_SYNC_ERRORS_DIALOG_H

#include <QDialog>
#include <QUrl>

#include <functional>

class QStackedWidget;
class SyncErrorStore;
class SyncErrorsTableModel;
class SyncErrorsTableView;

class SyncErrorsDialog : public QDialog
{
    Q_OBJECT

public:
    // `model` and `store` (may be null) must outlive the dialog.
    SyncErrorsDialog(SyncErrorsTableModel *model, SyncErrorStore *store, QWidget *parent = nullptr);

    // Reads the error list again at once.
    void updateErrors();

    // What opens folders (openUrl by default). For tests.
    void setUrlOpener(std::function<void(const QUrl &)> opener);

    SyncErrorsTableView *view() const { return m_view; }
    QStackedWidget *stack() const { return m_stack; }

signals:
    // Emitted when the window was shown: the user has seen the errors.
    void errorsSeen();

private slots:
    void onModelReset();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    SyncErrorsTableModel *m_model;
    SyncErrorStore *m_store;
    SyncErrorsTableView *m_view;
    QStackedWidget *m_stack;
    QWidget *m_emptyPage;
    std::function<void(const QUrl &)> m_opener;
};

#endif
