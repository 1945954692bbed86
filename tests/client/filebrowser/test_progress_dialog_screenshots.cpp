// The transfer progress dialog in a real X server: during an upload of
// several files, and its question after a failed file.
#include "file-browser-progress-dialog.h"
#include "modal-runner.h"
#include "progress-dialog-fakes.h"
#include "screenshot.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tvtest;

class ProgressDialogScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void duringAnUpload();
    void retrySkipOrAbort();
};

void ProgressDialogScreenshots::duringAnUpload()
{
    // A fake upload started from a local folder.
    FakeUploadTask task("/home/ann/photos");
    FileBrowserProgressDialog dialog(&task);
    emit task.nameUpdate("IMG_2031.jpg");
    // 38 MB of 104 MB, in decimal megabytes.
    emit task.progressUpdate(38 * 1000 * 1000, 104 * 1000 * 1000);
    // A null image means no screenshot was saved.
    const QImage shot = saveScreenshot(&dialog, "upload");
    QVERIFY(!shot.isNull());
}

void ProgressDialogScreenshots::retrySkipOrAbort()
{
    FakeUploadTask task("/home/ann/photos");
    FileBrowserProgressDialog dialog(&task);
    emit task.progressUpdate(3 * 1000 * 1000, 104 * 1000 * 1000);
    dialog.show();
    QImage shot;
    setModalRunner([&](QDialog *shown) {
        shot = saveScreenshot(shown, "question");
        qobject_cast<QMessageBox *>(shown)->defaultButton()->click();
        return shown->result();
    });
    task.failFile("IMG_2032.jpg", false);
    // Removed at once, so no later box goes through this runner.
    setModalRunner(nullptr);
    QVERIFY(!shot.isNull());
    QCOMPARE(task.answers, QList<bool>{true});
}

QTEST_MAIN(ProgressDialogScreenshots)
#include "test_progress_dialog_screenshots.moc"
