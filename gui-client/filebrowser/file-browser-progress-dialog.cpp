/*
 * Shows a non-modal progress window for one FileNetworkTask, which it holds through a QPointer.
 * The label, bar and button are handed to QProgressDialog but placed by the dialog's own layout.
 * The task's signals drive the bar and texts, reset them on a retry, close the window when the
 * task finishes, and for uploads ask whether to retry, skip or abort a failed file. The Cancel
 * button, Escape and reject all go through cancel(). It sets m_closedByCancel so that the later
 * finished signal does not close the window a second time, while m_finished blocks any cancel
 * after the task's end.
 */
#include "file-browser-progress-dialog.h"

#include "brand.h"
#include "file-network-task.h"
#include "file-upload-task.h"
#include "modal-runner.h"
#include "text-helpers.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

FileBrowserProgressDialog::FileBrowserProgressDialog(FileNetworkTask *task, QWidget *parent)
    : QProgressDialog(parent),
      m_task(task),
      m_cancelButton(new QPushButton(tr("Cancel"), this)),
      m_label(new QLabel(this)),
      m_descriptionLabel(new QLabel(tr("Pending"), this)),
      m_progressBar(new QProgressBar(this))
{
    setWindowModality(Qt::NonModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // The task decides when it is over, never the bar.
    setAutoReset(false);
    setAutoClose(false);
    // With this minimum duration the dialog never shows itself on its own timer, so only the
    // caller's show() makes it appear.
    setMinimumDuration(INT_MAX);

    m_cancelButton->setAccessibleName(tr("Cancel the transfer"));
    m_progressBar->setAccessibleName(tr("Transfer progress"));
    m_label->setTextFormat(Qt::PlainText);
    m_descriptionLabel->setTextFormat(Qt::PlainText);

    auto *layout = new QVBoxLayout;
    // A margin of -1 keeps the style's default on that side.
    layout->setContentsMargins(-1, 0, -1, 6);
    layout->addWidget(m_label);
    layout->addWidget(m_progressBar);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(-1, 0, -1, 6);
    bottom->addWidget(m_descriptionLabel);
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bottom->addWidget(spacer);
    bottom->addWidget(m_cancelButton);
    layout->addLayout(bottom);
    setLayout(layout);
    setLabel(m_label);
    setBar(m_progressBar);
    setCancelButton(m_cancelButton);
    // Handing them over hid them.
    m_label->show();
    m_progressBar->show();
    m_cancelButton->show();

    // With no task, or a task already cancelled, the window keeps its "Pending" text and an empty
    // label.
    initTaskInfo();

    if (task) {
        connect(task, &FileNetworkTask::progressUpdate, this,
                &FileBrowserProgressDialog::onProgressUpdate);
        connect(task, &FileNetworkTask::nameUpdate, this,
                &FileBrowserProgressDialog::onCurrentNameUpdate);
        connect(task, &FileNetworkTask::finished, this, &FileBrowserProgressDialog::onTaskFinished);
        connect(task, &FileNetworkTask::retried, this, &FileBrowserProgressDialog::initTaskInfo);
        // Only upload tasks report single failed files, so the failure question is wired up for
        // uploads only.
        if (auto *upload = qobject_cast<FileUploadTask *>(task))
            connect(upload, &FileUploadTask::oneFileFailed, this,
                    &FileBrowserProgressDialog::onOneFileUploadFailed);
    }
    // The progress dialog's canceled signal, raised by the Cancel button, takes the same route as
    // Escape.
    connect(this, &QProgressDialog::canceled, this, &FileBrowserProgressDialog::cancel);
}

QSize FileBrowserProgressDialog::sizeHint() const
{
    // At least 360 pixels wide; the height comes from the contents.
    return QDialog::sizeHint().expandedTo(QSize(360, 0));
}

void FileBrowserProgressDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

void FileBrowserProgressDialog::showEvent(QShowEvent *event)
{
    QProgressDialog::showEvent(event);
    // Queued, so the layout runs again after the progress dialog has finished its own placing at
    // show time.
    QMetaObject::invokeMethod(this, &FileBrowserProgressDialog::relayout, Qt::QueuedConnection);
    // A task that ended before the window was shown leaves nothing to
    // follow: the window goes again, with the result it was given.
    if (m_finished)
        QMetaObject::invokeMethod(
                this,
                [this] {
                    // The window may have been closed before the queued call runs; done(result())
                    // keeps the accepted or rejected result that onTaskFinished set.
                    if (isVisible())
                        done(result());
                },
                Qt::QueuedConnection);
}

void FileBrowserProgressDialog::changeEvent(QEvent *event)
{
    QProgressDialog::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        relayout();
}

bool FileBrowserProgressDialog::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
        // Accepting the override turns Escape into a plain key press that reaches keyPressEvent,
        // instead of a shortcut.
        event->accept();
        return true;
    }
    return QProgressDialog::event(event);
}

void FileBrowserProgressDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        reject();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

void FileBrowserProgressDialog::relayout()
{
    if (!layout())
        return;
    layout()->invalidate();
    layout()->activate();
}

void FileBrowserProgressDialog::initTaskInfo()
{
    // A retried task can run and end again, so the finished flag is cleared and cancelling is
    // allowed once more.
    m_finished = false;
    if (!m_task || m_task->canceled())
        return;
    const QString name = QFileInfo(m_task->localFilePath()).fileName();
    if (m_task->type() == FileNetworkTask::Download) {
        setWindowTitle(tr("Download"));
        m_label->setText(tr("Downloading %1").arg(name));
    } else {
        setWindowTitle(tr("Upload"));
        m_label->setText(tr("Uploading %1").arg(name));
    }
    m_descriptionLabel->clear();
    // A maximum of 0 makes QProgressBar show a busy indicator.
    m_progressBar->setMaximum(0);
    m_progressBar->setValue(0);
}

void FileBrowserProgressDialog::onProgressUpdate(qint64 processed_bytes, qint64 total_bytes)
{
    if (!m_task || m_task->canceled())
        return;
    // A total of -1 gives a busy bar. A total of 0 with 10 bytes done also gives a busy bar and
    // shows only the bytes done. A total of 0 with 0 bytes done falls through, and the total is
    // raised to 1.
    if (total_bytes < 0 || (total_bytes == 0 && processed_bytes > 0)) {
        // Nothing known of the total: a busy bar, not one that is full from
        // the first byte.
        m_progressBar->setMaximum(0);
        m_progressBar->setValue(0);
        m_descriptionLabel->setText(
                readableFileSizeUnsigned(quint64(qMax<qint64>(0, processed_bytes))));
        return;
    }
    processed_bytes = qMax<qint64>(0, processed_bytes);
    // 100 of 100 bytes becomes 100 of 101, so the bar only looks complete once the task reports
    // its end.
    if (processed_bytes >= total_bytes)
        total_bytes = processed_bytes + 1;
    // QProgressBar takes int values, so totals above INT_MAX are scaled: half of any such total
    // maps to about INT_MAX / 2.
    if (total_bytes <= INT_MAX) {
        if (m_progressBar->maximum() != total_bytes)
            m_progressBar->setMaximum(int(total_bytes));
        m_progressBar->setValue(int(processed_bytes));
    } else {
        if (m_progressBar->maximum() != INT_MAX)
            m_progressBar->setMaximum(INT_MAX);
        m_progressBar->setValue(int(processed_bytes * double(INT_MAX) / double(total_bytes)));
    }
    m_descriptionLabel->setText(tr("%1 of %2")
                                        .arg(readableFileSizeUnsigned(quint64(processed_bytes)),
                                             readableFileSizeUnsigned(quint64(total_bytes))));
}

void FileBrowserProgressDialog::onCurrentNameUpdate(const QString &current_name)
{
    // The label always reads "Uploading" here, whatever the task type.
    m_label->setText(tr("Uploading %1").arg(current_name));
}

void FileBrowserProgressDialog::onTaskFinished(bool success)
{
    m_finished = true;
    // cancel() has already rejected the window, so the finishing task closes nothing more.
    if (m_closedByCancel)
        return;
    // A task cancelled elsewhere (sign-out, the file table) closes its
    // window as any other end does.
    m_cancelButton->hide();
    // The base reject is called on failure, since the task has ended and there is nothing left to
    // cancel.
    if (success)
        accept();
    else
        QProgressDialog::reject();
}

void FileBrowserProgressDialog::cancel()
{
    // Runs at most once per run of the task: not after its end, not without a task, and not when
    // it is already cancelled.
    if (m_finished || !m_task || m_task->canceled())
        return;
    m_closedByCancel = true;
    // The task's end reaches its download queue, which starts the next
    // download.
    m_task->cancel();
    // The base reject is called because the override would route straight back into cancel().
    QProgressDialog::reject();
}

void FileBrowserProgressDialog::reject()
{
    if (!m_finished && m_task && !m_task->canceled())
        cancel();
    else
        QProgressDialog::reject();
}

void FileBrowserProgressDialog::onOneFileUploadFailed(const QString &filename, bool single_file)
{
    if (!m_task || m_task->canceled())
        return;
    const ActionOnFailure action = retryOrSkipOrAbort(
            tr("Failed to upload file \"%1\", do you want to retry?").arg(filename), single_file);
    // The task may have gone while the question was open.
    auto *upload = qobject_cast<FileUploadTask *>(m_task.data());
    if (!upload)
        return;
    switch (action) {
    case ActionRetry:
        upload->continueWithFailedFile(true);
        break;
    case ActionSkip:
        upload->continueWithFailedFile(false);
        break;
    case ActionAbort:
        cancel();
        break;
    }
}

FileBrowserProgressDialog::ActionOnFailure
FileBrowserProgressDialog::retryOrSkipOrAbort(const QString &msg, bool single_file)
{
    QMessageBox box(QMessageBox::Question, getBrand(), msg, QMessageBox::NoButton, this);
    // Plain text keeps a file name from being read as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton *retry = box.addButton(tr("Retry"), QMessageBox::YesRole);
    QPushButton *skip = nullptr;
    if (!single_file)
        skip = box.addButton(tr("Skip"), QMessageBox::NoRole);
    box.addButton(tr("Abort"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    runModal(&box);
    if (box.clickedButton() == retry)
        return ActionRetry;
    // skip is null for a single file, and a null clickedButton must not match it.
    if (skip && box.clickedButton() == skip)
        return ActionSkip;
    return ActionAbort;
}
