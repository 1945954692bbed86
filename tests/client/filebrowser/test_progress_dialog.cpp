// The transfer progress dialog over a task that the test drives: the bar
// and the size line, cancel (a download through the queue), the end, a
// retry's reset, and the question after a failed file.
#include "file-browser-progress-dialog.h"
#include "file-download-task.h"
#include "file-upload-task.h"
#include "focus-chain.h"
#include "modal-runner.h"
#include "progress-dialog-fakes.h"
#include "test-server.h"
#include "text-helpers.h"
#include "transfer-manager.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <climits>

using namespace tvtest;

namespace {

QLabel *descriptionLabel(FileBrowserProgressDialog *dialog)
{
    // The label under the bar (the other one holds "Uploading ...").
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (!label->text().startsWith("Uploading") && !label->text().startsWith("Downloading"))
            return label;
    return nullptr;
}

QString readable(quint64 bytes)
{
    // The same formatter the dialog uses, so the expected texts match whatever units it picks.
    return readableFileSizeUnsigned(bytes);
}

// A server that takes connections and never answers: its transfers run
// until they are cancelled.
struct SilentServer
{
    // listen() without a port takes any free local port, which account() reads back.
    SilentServer() { server.listen(QHostAddress::LocalHost); }
    Account account() const
    {
        return Account(QUrl(QString("http://127.0.0.1:%1/").arg(server.serverPort())), "a@b.c",
                       "t");
    }
    QTcpServer server;
};

// A dialog as the windows show it: on the heap, deleted when it closes.
QPointer<FileBrowserProgressDialog> shownDialog(FileNetworkTask *task)
{
    // Heap-allocated with WA_DeleteOnClose, so closing leads to deleteLater; the returned QPointer
    // turns null once that runs, and the tests wait for it.
    auto *dialog = new FileBrowserProgressDialog(task);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace

class ProgressDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, so the runner installed by question() never reaches the next
    // test.
    void cleanup() { setModalRunner(nullptr); }

    void progress_data();
    void progress();
    void finishesWithTheTask();
    void retryResetsTheFigures();
    void cancelAnUpload();
    void cancelADownloadThroughTheQueue();
    void cancelsOnlyItsOwnDownload();
    void closesWhenCancelled_data();
    void closesWhenCancelled();
    void refusedFolderLeavesNoWindow_data();
    void refusedFolderLeavesNoWindow();
    void keyboardAndNames();
    void question_data();
    void question();
};

void ProgressDialogTest::progress_data()
{
    QTest::addColumn<qint64>("processed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // 6 GiB (6442450944 bytes), more than an int holds.
    const qint64 huge = qint64(6) * 1024 * 1024 * 1024;
    // A first report of 0 of 0 gives a bar with maximum 1, and the text's total reads as 1.
    QTest::newRow("first report 0 of 0")
            << qint64(0) << qint64(0) << 1 << 0 << readable(0) + " of " + readable(1);
    // 500 of 500 gives maximum 501, so the bar is one short of full while the task is still
    // running.
    QTest::newRow("all of it: one short")
            << qint64(500) << qint64(500) << 501 << 500 << readable(500) + " of " + readable(501);
    QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 1000 << 250
                               << readable(250) + " of " + readable(1000);
    QTest::newRow("beyond 31 bits: scaled")
            << huge / 2 << huge << INT_MAX << INT_MAX / 2
            << readable(quint64(huge / 2)) + " of " + readable(quint64(huge));
    // An unknown total (-1) gives maximum 0, a busy bar, and the text shows only the bytes done.
    QTest::newRow("unknown total: busy") << qint64(4096) << qint64(-1) << 0 << 0 << readable(4096);
    // Bytes against a total of 0 also give a busy bar and no total.
    QTest::newRow("bytes of a zero total: busy")
            << qint64(10) << qint64(0) << 0 << 0 << readable(10);
}

void ProgressDialogTest::progress()
{
    QFETCH(qint64, processed);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, text);
    FakeUploadTask task;
    FileBrowserProgressDialog dialog(&task);
    // The signal is emitted directly, in place of a real transfer.
    emit task.progressUpdate(processed, total);
    auto *bar = dialog.findChild<QProgressBar *>();
    QCOMPARE(bar->maximum(), maximum);
    QVERIFY2(qAbs(bar->value() - value) <= 1, qPrintable(QString::number(bar->value())));
    QCOMPARE(descriptionLabel(&dialog)->text(), text);
    // Result 0 means neither accepted nor rejected: progress alone neither ends the dialog nor
    // cancels the task.
    QVERIFY(dialog.result() == 0 && !task.canceled());
}

void ProgressDialogTest::finishesWithTheTask()
{
    for (const bool success : {true, false}) {
        FakeUploadTask task;
        FileBrowserProgressDialog dialog(&task);
        dialog.show();
        // The dialog has one push button, Cancel.
        auto *cancel = dialog.findChild<QPushButton *>();
        QVERIFY(cancel->isVisible());
        emit task.finished(success);
        // Success accepts the dialog and failure rejects it; either way it hides.
        QCOMPARE(dialog.result(), success ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QVERIFY(!cancel->isVisible());
        // Cancel after the end does nothing.
        emit dialog.canceled();
        QVERIFY(!task.canceled());
    }
}

void ProgressDialogTest::retryResetsTheFigures()
{
    FakeUploadTask task;
    FileBrowserProgressDialog dialog(&task);
    QCOMPARE(dialog.windowTitle(), QString("Upload"));
    // A reported name and some progress fill the figures that a retry must reset.
    emit task.nameUpdate("second.txt");
    emit task.progressUpdate(300, 1000);
    QCOMPARE(dialog.findChild<QLabel *>()->text().isEmpty(), false);
    // After the retry: busy bar at 0, empty size line, and a heading that no longer carries
    // "second.txt".
    emit task.retried(1);
    auto *bar = dialog.findChild<QProgressBar *>();
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(descriptionLabel(&dialog)->text(), QString());
    QStringList texts;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.contains("Uploading holiday.jpg"), qPrintable(texts.join("|")));
}

// The Cancel button and Escape cancel the task and close the dialog.
void ProgressDialogTest::cancelAnUpload()
{
    for (const bool escape : {false, true}) {
        FakeUploadTask task;
        FileBrowserProgressDialog dialog(&task);
        dialog.show();
        // The window must be active so a focus widget exists to take Escape.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The spy starts after showing, so it counts only the finish caused by the cancel.
        QSignalSpy finished(&task, &FileNetworkTask::finished);
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.findChild<QPushButton *>(), Qt::LeftButton);
        QVERIFY2(task.canceled(), escape ? "escape" : "button");
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        // A dialog whose task is cancelled already cancels nothing more.
        emit dialog.canceled();
        QCOMPARE(finished.size(), 1);
    }
}

// A download's cancel reaches its queue, which goes on with the next one.
void ProgressDialogTest::cancelADownloadThroughTheQueue()
{
    TransferManager queue;
    // Nothing listens on closedPort(), so these downloads can only fail or be cancelled.
    const Account nowhere(QUrl(QString("http://127.0.0.1:%1/").arg(closedPort())), "a@b.c", "t");
    FileDownloadTask *first
            = queue.addDownloadTask(nowhere, "repo", "/a.txt", "/tmp/x/a.txt", false);
    FileDownloadTask *second
            = queue.addDownloadTask(nowhere, "repo", "/b.txt", "/tmp/x/b.txt", false);
    // Not auto-deleted, so the cancelled task survives for the checks and is deleted at the end.
    first->setAutoDelete(false);
    FileBrowserProgressDialog dialog(first);
    QCOMPARE(dialog.windowTitle(), QString("Download"));
    // Emitted directly, as pressing Cancel would.
    emit dialog.canceled();
    QVERIFY(first->canceled());
    // After the first task is cancelled, the queue moves on to the second.
    QCOMPARE(queue.currentTask(), second);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Stops the second task before the queue goes out of scope; first is deleted by hand since
    // auto-delete is off.
    queue.cancelAllDownloadTasks();
    delete first;
}

// Cancel in the window of a download cancels that download only, not a
// save-as of the same file.
void ProgressDialogTest::cancelsOnlyItsOwnDownload()
{
    SilentServer silent;
    TransferManager queue;
    FileDownloadTask *saveAs
            = queue.addDownloadTask(silent.account(), "repo", "/a.txt", "/tmp/x/copy.txt", true);
    FileDownloadTask *cached
            = queue.addDownloadTask(silent.account(), "repo", "/a.txt", "/tmp/x/a.txt", false);
    QVERIFY(saveAs != cached);
    saveAs->setAutoDelete(false);
    cached->setAutoDelete(false);
    // SilentServer never answers, so only the click ends this download.
    QPointer<FileBrowserProgressDialog> dialog = shownDialog(cached);
    QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(cached->canceled());
    QVERIFY(!saveAs->canceled());
    // The other download becomes the queue's current task.
    QCOMPARE(queue.currentTask(), saveAs);
    // Deletion is deferred through deleteLater, so the event loop has to run before the pointer
    // turns null.
    QTRY_VERIFY(dialog.isNull());
    queue.cancelAllDownloadTasks();
    delete saveAs;
    delete cached;
}

void ProgressDialogTest::closesWhenCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("its Cancel") << "button";
    QTest::newRow("sign-out") << "sign-out";
    // Three routes to the cancel: the dialog's button, cancelling all on sign-out, and cancelling
    // one file by library and path.
    QTest::newRow("the file table") << "table"; // its "Cancel Download"
}

// A download cancelled in its window or from elsewhere takes its window
// with it (not only out of sight) and leaves the queue.
void ProgressDialogTest::closesWhenCancelled()
{
    QFETCH(QString, how);
    SilentServer silent;
    TransferManager queue;
    FileDownloadTask *task
            = queue.addDownloadTask(silent.account(), "repo", "/a.txt", "/tmp/x/a.txt", false);
    QPointer<FileBrowserProgressDialog> dialog = shownDialog(task);
    // The click needs a mapped window; the other routes also require the dialog to be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (how == "button")
        QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
    else if (how == "sign-out")
        queue.cancelAllDownloadTasks();
    else
        queue.cancelDownload("repo", "/a.txt");
    QTRY_VERIFY(dialog.isNull());
    // The queue holds no task afterwards.
    QVERIFY(!queue.currentTask());
}

void ProgressDialogTest::refusedFolderLeavesNoWindow_data()
{
    QTest::addColumn<bool>("startBeforeShow");
    QTest::newRow("started, then shown (the browser)") << true;
    QTest::newRow("shown, then started (a drop)") << false;
}

// An upload of the root folder is refused before anything is sent: its
// window closes again instead of staying with a busy bar and no Cancel.
void ProgressDialogTest::refusedFolderLeavesNoWindow()
{
    QFETCH(bool, startBeforeShow);
    // An upload of the library's root "/", with a default Account.
    auto *task = new FileUploadDirectoryTask(Account(), "repo", "/", "/", "root");
    QSignalSpy finished(task, &FileNetworkTask::finished);
    auto *dialog = new FileBrowserProgressDialog(task);
    // The QPointer watches the raw dialog and turns null once it deletes itself.
    QPointer<FileBrowserProgressDialog> alive(dialog);
    // The rows differ only in the order of start() and show().
    if (startBeforeShow)
        task->start();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    if (!startBeforeShow)
        task->start();
    QTRY_VERIFY(alive.isNull());
    // The task still reports its end, exactly once.
    QCOMPARE(finished.size(), 1);
}

// The one control takes the focus and every part is named for a screen
// reader.
void ProgressDialogTest::keyboardAndNames()
{
    FakeUploadTask task;
    FileBrowserProgressDialog dialog(&task);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *cancel = dialog.findChild<QPushButton *>();
    // Tabbing from Cancel visits only Cancel, whose spoken name is "Cancel the transfer".
    QCOMPARE(tabChain(&dialog, cancel), QStringList{"Cancel the transfer"});
    QCOMPARE(spokenName(dialog.findChild<QProgressBar *>()), QString("Transfer progress"));
    QStringList labels;
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        labels << spokenName(label);
        // Every label is plain text, so a file name is never read as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QVERIFY2(labels.contains("Uploading holiday.jpg"), qPrintable(labels.join("|")));
    // Space on the focused button presses it, as a click would.
    QTest::keyClick(cancel, Qt::Key_Space);
    QVERIFY(task.canceled());
}

void ProgressDialogTest::question_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("click"); // a button's text, or "close"
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("outcome");
    // One file offers Retry and Abort; several files add Skip.
    const QStringList one{"Retry", "Abort"};
    const QStringList many{"Retry", "Skip", "Abort"};
    QTest::newRow("single: retry") << true << "Retry" << one << "retry";
    QTest::newRow("single: abort") << true << "Abort" << one << "cancel";
    QTest::newRow("several: skip") << false << "Skip" << many << "skip";
    QTest::newRow("several: retry") << false << "Retry" << many << "retry";
    // Escape on the box counts as Abort.
    QTest::newRow("closed box aborts") << false << "close" << many << "cancel";
}

void ProgressDialogTest::question()
{
    QFETCH(bool, single);
    QFETCH(QString, click);
    QFETCH(QStringList, buttons);
    QFETCH(QString, outcome);
    FakeUploadTask task;
    FileBrowserProgressDialog dialog(&task);
    dialog.show();
    QStringList seen;
    QString text;
    QString defaultButton;
    bool plain = false;
    // The runner stands in for running the box: it records what the box shows, presses the chosen
    // button, and returns the result, which the dialog takes as the answer.
    setModalRunner([&](QDialog *shown) {
        auto *box = qobject_cast<QMessageBox *>(shown);
        text = box->text();
        // The file's name comes from the disk or the server: never markup.
        plain = box->textFormat() == Qt::PlainText;
        // The box must have a default button; the test expects Retry.
        defaultButton = box->defaultButton()->text();
        for (QAbstractButton *button : box->buttons())
            seen << button->text();
        if (click == "close") {
            // Shown first so the Escape key reaches the box.
            box->show();
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton *button : box->buttons())
                if (button->text() == click)
                    button->click();
        }
        return box->result();
    });
    // The question is asked during this call, through the runner above.
    task.failFile("b.txt", single);
    // Both lists are sorted, so the order of the buttons in the box does not matter.
    seen.sort();
    QStringList expected = buttons;
    expected.sort();
    QCOMPARE(seen, expected);
    QCOMPARE(defaultButton, QString("Retry"));
    QCOMPARE(text, QString("Failed to upload file \"b.txt\", do you want to retry?"));
    QVERIFY(plain);
    // Abort cancels the task and rejects the dialog, and the task gets no answer.
    if (outcome == "cancel") {
        QVERIFY(task.canceled());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(task.answers.isEmpty());
    } else {
        QVERIFY(!task.canceled());
        // The task gets one answer: true for Retry, false for Skip.
        QCOMPARE(task.answers, QList<bool>{outcome == "retry"});
    }
}

QTEST_MAIN(ProgressDialogTest)
#include "test_progress_dialog.moc"
