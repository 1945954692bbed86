/*
 * FileBrowserProgressDialog: a small window that follows one transfer of
 * the cloud file browser (a FileNetworkTask): what is being moved, a bar,
 * "<done> of <total>" and a Cancel button. It cancels the task when the
 * user cancels (only its own task, never another download of the same
 * file; the download queue follows the task's end and starts the next
 * download), closes itself
 * when the task ends however it ends (accepted on success, rejected
 * otherwise; also when the task was cancelled elsewhere, or ended before
 * the window was shown), and for uploads asks what to do with a file that
 * failed: Retry, Skip (only when other files follow) or Abort.
 *
 *     auto *task = dataManager->createUploadTask(...);
 *     auto *dialog = new FileBrowserProgressDialog(task, this);
 *     task->start();
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();
 *
 * The dialog does not own the task (tasks delete themselves after their
 * end) and holds it weakly. The bar stays one short of full until the task
 * reports its end, and shows "busy" while the total is unknown. The
 * question is a message box run through runModal (modal-runner.h). GUI
 * thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_PROGRESS_DIALOG_H
#define TV_CLIENT_FILE_BROWSER_PROGRESS_DIALOG_H

#include <QPointer>
#include <QProgressDialog>

class FileNetworkTask;
class QLabel;
class QProgressBar;
class QPushButton;

class FileBrowserProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    enum ActionOnFailure {
        ActionRetry = 0,
        ActionSkip = 1,
        ActionAbort = 2,
    };

    // `task`: not started yet, or just started.
    explicit FileBrowserProgressDialog(FileNetworkTask *task, QWidget *parent = nullptr);

    QSize sizeHint() const override;

public slots:
    // Cancels the task (once, and not after its end) and rejects the dialog.
    void cancel();
    // Escape ends here: it cancels the running task as the button does.
    void reject() override;
    void onProgressUpdate(qint64 processed_bytes, qint64 total_bytes);
    void onCurrentNameUpdate(const QString &current_name);
    void onTaskFinished(bool success);
    // Title, texts and a busy bar for the task (again after a retry).
    void initTaskInfo();
    void onOneFileUploadFailed(const QString &filename, bool single_file);
    // Asks `msg` with Retry, Skip (unless `single_file`) and Abort; Abort
    // for a box closed any other way.
    ActionOnFailure retryOrSkipOrAbort(const QString &msg, bool single_file);

protected:
    // The layout places the widgets: the progress dialog's own placing
    // (at a resize, a style change, and once after the widgets were handed
    // over) is undone.
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Escape is the dialog's own: the progress dialog's Escape shortcuts
    // (one per cancel button it had) would stand in each other's way.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void relayout();

    QPointer<FileNetworkTask> m_task;
    QPushButton *m_cancelButton;
    QLabel *m_label;
    QLabel *m_descriptionLabel;
    QProgressBar *m_progressBar;
    bool m_finished = false;
    // The user cancelled here: the window is closing already.
    bool m_closedByCancel = false;
};

#endif
