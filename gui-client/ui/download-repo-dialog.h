/*
 * DownloadRepoDialog: the modal dialog with which a server library starts
 * to sync here. The user picks a local folder (and types an encrypted
 * library's password); the dialog checks the choice, fetches the library's
 * download information from the web API and hands the library to the
 * daemon: into a new folder of the library's name below the chosen one
 * (new-folder mode), or into a chosen existing folder, merging what is
 * there (existing-folder mode; the link below the field switches). It
 * closes accepted once the daemon took the task.
 *
 * Whether another library already syncs in an existing folder is the
 * daemon's to say: while the dialog asks (the daemon service's
 * listLocalRepos) it is checking, its inputs disabled and Cancel working;
 * a daemon that does not answer within the time limit fails the check
 * with "the sync daemon is not running". Nothing waits for the daemon.
 *
 *     DownloadRepoDialog dialog(account, repo, QString(), collaborators, this);
 *     if (runModal(&dialog) == QDialog::Accepted) ...;
 *
 * Re-attaching an unsynced library to its old folder:
 * setMergeWithExisting(oldFolder) and, for a library that is not
 * encrypted, setResyncMode(), which starts by itself 1000 ms after the
 * dialog was made.
 *
 * The library name comes from the server: it becomes a folder name only
 * through safeLibraryFolderName (library-folder-name.h). A name that must
 * change is shown under the folder ("… will be synced into the folder
 * \"NAME\"") and the library then goes into that exact folder.
 *
 * Every box runs through the box functions (shell/message-boxes.h), so
 * tests answer them with a modal runner. GUI thread.
 */
#ifndef TV_CLIENT_DOWNLOAD_REPO_DIALOG_H
#define TV_CLIENT_DOWNLOAD_REPO_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "server-repo.h"

#include <QDialog>
#include <QString>

#include <functional>

class DaemonService;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class RepoDownloadInfo;
struct RepoCloneOptions;

struct DownloadRepoCollaborators
{
    // Hands the library to the daemon, and says which libraries it syncs
    // (a folder that is another library's is refused).
    DaemonService *daemon = nullptr;
    // The default sync base folder (Configurator::worktreeDir).
    QString baseFolder;
};

class DownloadRepoDialog : public QDialog
{
    Q_OBJECT

public:
    // `password`: an encrypted library's password the caller remembers
    // (shown read-only), else empty. The collaborators must outlive the
    // dialog.
    DownloadRepoDialog(const Account &account, const ServerRepo &repo, const QString &password,
                       const DownloadRepoCollaborators &collaborators, QWidget *parent = nullptr);

    // Before it runs: the library goes back into `folder` itself, merged
    // without asking.
    void setMergeWithExisting(const QString &folder);
    // Before it runs: the inputs are disabled and the dialog starts by
    // itself 1000 ms after it was made.
    void setResyncMode();
    // Before it runs: `step` is called once the user accepted and the checks
    // passed, right before the daemon gets the library; the download goes
    // on only when it answers true, else the dialog closes rejected. Once
    // it answered true it is not called again: a retry after the daemon
    // refused the download goes straight to the daemon.
    using BeforeDownload = std::function<void(std::function<void(bool proceed)> proceed)>;
    void setBeforeDownload(BeforeDownload step) { m_beforeDownload = std::move(step); }

    // The library name as a folder name, and whether it had to change.
    QString folderName() const { return m_folderName; }
    bool folderNameChanged() const { return m_folderNameChanged; }
    bool syncWithExisting() const { return m_syncWithExisting; }
    bool mergeWithExisting() const { return m_mergeWithExisting; }
    // True while the daemon is asked about the folder.
    bool isChecking() const { return m_checking; }

    QLineEdit *directoryEdit() const { return m_directory; }
    QLineEdit *passwordEdit() const { return m_password; }
    QLabel *operationLabel() const { return m_operationText; }
    QLabel *switchModeLabel() const { return m_switchModeHint; }
    QLabel *nameNoteLabel() const { return m_nameNote; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *chooseButton() const { return m_chooseDirButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

    void reject() override;

public slots:
    void onOkBtnClicked();
    void chooseDirAction();
    void onDownloadRepoRequestSuccess(const RepoDownloadInfo &info);
    void onDownloadRepoRequestFailed(const ApiError &error);
    void switchMode();
    void startResync();

private:
    void setDirectoryText(const QString &path);
    void setAllInputsEnabled(bool enabled);
    QString syncTargetText() const;
    void updateSyncMode();
    // The checks that need no daemon, in order; AskDaemon: the target
    // folder exists, and checkSyncedLibraryAt goes on.
    enum class Check { Failed, Passed, AskDaemon };
    Check validateInputs();
    bool checkFolderExists();
    // Asks the daemon whether a synced library's folder is `target`: a
    // conflict fails, otherwise the merge question, then start().
    void checkSyncedLibraryAt(const QString &target);
    // The merge question for the existing `target` (Yes without asking in
    // a resync); false when the user cancelled or no alternative was found.
    bool askToMerge(const QString &target);
    // The checks passed: the network-drive question, then the request.
    void start();
    // The library's folder below `parent`.
    QString targetBelow(const QString &parent) const;
    void onDaemonAnswer(const QString &folder, int result, const QString &error);
    void handToDaemon(const RepoCloneOptions &options, const QString &folder);

    ServerRepo m_repo;
    Account m_account;
    DownloadRepoCollaborators m_with;
    QString m_folderName;
    bool m_folderNameChanged = false;
    bool m_syncWithExisting = false;
    bool m_mergeWithExisting = false;
    bool m_resync = false;
    QString m_existingFolder;
    bool m_startOnTimer = false;
    BeforeDownload m_beforeDownload;
    bool m_beforeDownloadDone = false;
    // Bumped when the dialog is cancelled: a late answer of an older
    // attempt is dropped.
    int m_attempt = 0;
    bool m_checking = false;
    bool m_inputsEnabledBeforeCheck = true;

    QFrame *m_frame;
    QLabel *m_repoIcon;
    QLabel *m_repoName;
    QLabel *m_operationText;
    QLineEdit *m_directory;
    QPushButton *m_chooseDirButton;
    QLabel *m_passwordLabel;
    QLineEdit *m_password;
    QLabel *m_nameNote;
    QFrame *m_switchToSyncFrame;
    QLabel *m_switchModeHint;
    QPushButton *m_okButton;
    QPushButton *m_cancelButton;
};

#endif
