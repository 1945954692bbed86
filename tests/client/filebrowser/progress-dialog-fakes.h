/*
 * An upload task for the progress dialog's tests that is never started:
 * the test emits its signals, and it records the user's answers.
 */
#ifndef TV_CLIENT_TEST_PROGRESS_DIALOG_FAKES_H
#define TV_CLIENT_TEST_PROGRESS_DIALOG_FAKES_H

#include "file-upload-task.h"

#include <QList>

namespace tvtest {

class FakeUploadTask : public FileUploadTask
{
public:
    explicit FakeUploadTask(const QString &localPath = "/home/ann/photos/holiday.jpg")
        : FileUploadTask(Account(), "repo", "/", localPath, QString(), "holiday.jpg", true, true)
    {
        setAutoDelete(false);
    }
    void continueWithFailedFile(bool retry) override { answers.append(retry); }
    void failFile(const QString &name, bool single) { emit oneFileFailed(name, single); }

    QList<bool> answers;
};

} // namespace tvtest

#endif
