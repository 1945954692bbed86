/*
 * CheckRepoRootDirPermDialog: whether the user may write into the top
 * folder of a library, asked of the server before a file dropped on the
 * library is uploaded or copied there. A library listed as read-only may
 * still let the user write at its top; only the listing of "/" says so.
 *
 *     auto *check = new CheckRepoRootDirPermDialog(dataManager, account, repo,
 *                                                  droppedPath, this);
 *     check->setAttribute(Qt::WA_DeleteOnClose);
 *     connect(check, &QDialog::finished, this, [check](int result) {
 *         if (result != QDialog::Accepted) return;        // the user cancelled
 *         if (check->checkFailed()) warn(check->failureText());
 *         else if (!check->hasWritePerm()) warn("no permission");
 *         else upload(check->repo(), check->localPath());
 *     });
 *
 * The check starts by itself once the event loop runs. A fresh cached
 * listing of "/" answers within that turn and no window is ever shown;
 * otherwise the server is asked and a small window-modal progress window
 * ("Checking Permission") appears only when the answer takes a while.
 *
 * `finished` comes once: Accepted when the listing of this account's
 * library's top folder answered or failed, Rejected when the user
 * cancelled (Cancel, Escape, closing it); a late answer after a cancel
 * changes nothing. Listings of other folders of the library do not decide
 * the check. A failed listing leaves hasWritePerm false and says why in
 * failureText (a network failure is no missing permission). GUI thread.
 */
#ifndef TV_CLIENT_CHECK_REPO_ROOT_DIR_PERM_DIALOG_H
#define TV_CLIENT_CHECK_REPO_ROOT_DIR_PERM_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "lumv-dirent.h"
#include "server-repo.h"

#include <QList>
#include <QProgressDialog>
#include <QString>

class DataManager;
class DataManagerNotify;
class QLabel;
class QPushButton;

class CheckRepoRootDirPermDialog : public QProgressDialog
{
    Q_OBJECT

public:
    CheckRepoRootDirPermDialog(DataManager *dataManager, const Account &account,
                               const ServerRepo &repo, const QString &localPath,
                               QWidget *parent = nullptr);

    // True only when the top folder's listing said it is writable.
    bool hasWritePerm() const { return m_hasWritePerm; }
    // The listing failed: the permission is unknown.
    bool checkFailed() const { return !m_failureText.isEmpty(); }
    // Why the check failed, for the user; empty when it answered.
    const QString &failureText() const { return m_failureText; }
    const ServerRepo &repo() const { return m_repo; }
    const QString &localPath() const { return m_localPath; }
    QPushButton *cancelButton() const { return m_cancelButton; }

    void done(int result) override;

public slots:
    void checkPerm();
    void onGetDirentsSuccess(bool readonly);
    void onGetDirentsFailed(const ApiError &error);

private slots:
    void onCanceled();

private:
    void finish();

    DataManager *m_dataManager;
    DataManagerNotify *m_notify;
    Account m_account;
    ServerRepo m_repo;
    QString m_localPath;
    bool m_hasWritePerm = false;
    bool m_answered = false;
    QString m_failureText;
    QLabel *m_textLabel;
    QPushButton *m_cancelButton;
};

#endif
