/*
 * Lets the user pick where a server library is synced, then hands it to the daemon. OK first
 * validates locally. When a new-folder target already exists as a folder, it asks the daemon
 * whether another library syncs there and asks the user to merge. It then fetches download info
 * from the server, runs the optional before-download step once, and calls the daemon's clone
 * (exact folder) or download (new folder below). Each asynchronous reply captures `m_attempt` and
 * is dropped once `reject` has raised it. In resync mode the inputs stay off and a one-second
 * timer presses OK by itself.
 */
#include "download-repo-dialog.h"

#include "brand.h"
#include "daemon-service.h"
#include "library-folder-name.h"
#include "message-boxes.h"
#include "paths.h"
#include "repo-clone-options.h"
#include "repo-download-info.h"
#include "repo-setup-requests.h"
#include "request-lifetime.h"
#include "system-helpers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Delay of the single-shot timer set in the constructor; it only acts if `setResyncMode` was
// called before it fires.
const int kResyncDelayMs = 1000;
const int kHeight = 250;
const int kEncryptedHeight = 300;
// Colour written inline into the mode link's HTML.
const char kLinkColor[] = "#00E6E3";

// Kept as written when absolute: a "//" share prefix must survive.
QString absoluteIn(const QString &folder, const QString &name)
{
    const QString joined = pathJoin(folder, name);
    // A relative join is resolved against the process's current directory.
    return QDir::isAbsolutePath(joined) ? joined : QFileInfo(joined).absoluteFilePath();
}

// The daemon's three known refusals in words the user reads.
QString translateDaemonError(const QString &error, const QString &folder)
{
    // Exact string matches only; any other daemon text reaches the user unchanged.
    if (error == QLatin1String("Worktree conflicts system path"))
        return DownloadRepoDialog::tr("The path \"%1\" conflicts with system path").arg(folder);
    if (error == QLatin1String("Worktree conflicts existing repo"))
        return DownloadRepoDialog::tr("The path \"%1\" conflicts with an existing library")
                .arg(folder);
    if (error
        == QLatin1String("Library name contains invalid characters such as ':', '*', '|', '?'"))
        return DownloadRepoDialog::tr(
                "Library name contains invalid characters such as ':', '*', '|', '?'");
    return error;
}

} // namespace

DownloadRepoDialog::DownloadRepoDialog(const Account &account, const ServerRepo &repo,
                                       const QString &password,
                                       const DownloadRepoCollaborators &collaborators,
                                       QWidget *parent)
    : QDialog(parent),
      m_repo(repo),
      m_account(account),
      m_with(collaborators),
      m_frame(new QFrame),
      m_repoIcon(new QLabel),
      m_repoName(new QLabel),
      m_operationText(new QLabel),
      m_directory(new QLineEdit),
      m_chooseDirButton(new QPushButton(tr("choose..."))),
      m_passwordLabel(new QLabel(tr("Password for this library:"))),
      m_password(new QLineEdit),
      m_nameNote(new QLabel),
      m_switchToSyncFrame(new QFrame),
      m_switchModeHint(new QLabel),
      m_okButton(new QPushButton(tr("OK"))),
      m_cancelButton(new QPushButton(tr("Cancel")))
{
    setObjectName(QStringLiteral("DownloadRepoDialog"));
    // The safe name is the folder a new-folder target gets below the chosen folder. The flag
    // filled here drives both the name note and the exact-folder choice in `validateInputs`.
    m_folderName = safeLibraryFolderName(m_repo.name, &m_folderNameChanged);
    m_frame->setObjectName(QStringLiteral("mFrame"));
    m_repoIcon->setObjectName(QStringLiteral("mRepoIcon"));
    m_repoName->setObjectName(QStringLiteral("mRepoName"));
    m_operationText->setObjectName(QStringLiteral("mOperationText"));
    m_directory->setObjectName(QStringLiteral("mDirectory"));
    m_chooseDirButton->setObjectName(QStringLiteral("mChooseDirBtn"));
    m_passwordLabel->setObjectName(QStringLiteral("mPasswordLabel"));
    m_password->setObjectName(QStringLiteral("mPassword"));
    m_nameNote->setObjectName(QStringLiteral("mNameNote"));
    m_switchToSyncFrame->setObjectName(QStringLiteral("mSwitchToSyncFrame"));
    m_switchModeHint->setObjectName(QStringLiteral("mSwitchModeHint"));
    m_okButton->setObjectName(QStringLiteral("mOkBtn"));
    m_cancelButton->setObjectName(QStringLiteral("mCancelBtn"));
    // The selectors rely on the object names set just above.
    setStyleSheet(QStringLiteral("QFrame#mFrame { padding-top: 7px; }"
                                 "QLineEdit#mDirectory { min-width: 300px; }"));

    // The form: the library, what the field means, the field, the password,
    // the mode link; below it OK and Cancel.
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Plain);
    m_frame->setLineWidth(0);
    auto *frameLayout = new QVBoxLayout(m_frame);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(m_repoIcon);
    nameRow->addWidget(m_repoName);
    nameRow->addStretch();
    frameLayout->addLayout(nameRow);
    QFont small = m_operationText->font();
    small.setPointSize(11);
    m_operationText->setFont(small);
    frameLayout->addWidget(m_operationText);
    auto *dirRow = new QHBoxLayout;
    m_directory->setFocusPolicy(Qt::StrongFocus);
    dirRow->addWidget(m_directory);
    dirRow->addWidget(m_chooseDirButton);
    frameLayout->addLayout(dirRow);
    m_nameNote->setWordWrap(true);
    m_nameNote->setVisible(false);
    frameLayout->addWidget(m_nameNote);
    auto *passwordRow = new QVBoxLayout;
    passwordRow->setContentsMargins(0, 5, 0, 0);
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel->setBuddy(m_password);
    passwordRow->addWidget(m_passwordLabel);
    passwordRow->addWidget(m_password);
    frameLayout->addLayout(passwordRow);
    frameLayout->addStretch();
    m_switchToSyncFrame->setFrameShape(QFrame::NoFrame);
    auto *switchRow = new QHBoxLayout(m_switchToSyncFrame);
    switchRow->setContentsMargins(0, 5, 0, 0);
    switchRow->addWidget(m_switchModeHint);
    switchRow->addStretch();
    frameLayout->addWidget(m_switchToSyncFrame);
    frameLayout->addSpacing(18);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    m_okButton->setDefault(true);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_frame);
    layout->addLayout(buttons);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The four calls make Tab cycle: chooser, password, OK, Cancel, folder field, and back.
    setTabOrder(m_chooseDirButton, m_password);
    setTabOrder(m_password, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_directory);
    m_directory->setAccessibleName(tr("Local folder"));
    m_chooseDirButton->setAccessibleName(tr("Choose a local folder"));
    m_password->setAccessibleName(tr("Password for this library"));
    m_switchModeHint->setAccessibleName(tr("Switch between a new and an existing folder"));
    m_switchModeHint->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                              | Qt::LinksAccessibleByKeyboard);
    m_okButton->setAccessibleName(tr("OK"));
    m_cancelButton->setAccessibleName(tr("Cancel"));

    // 1. The title.
    if (m_repo.isSubfolder())
        setWindowTitle(tr("Sync folder \"%1\"").arg(m_repo.parentPath));
    else
        setWindowTitle(tr("Sync library \"%1\"").arg(m_repo.name));
    // 2. The folder is changed only through the chooser and the mode link.
    m_directory->setPlaceholderText(syncTargetText());
    // Read-only, so every change goes through `setDirectoryText` and its trailing-slash and
    // remembered-folder handling.
    m_directory->setReadOnly(true);
    // 3.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    m_repoIcon->setPixmap(m_repo.getPixmap(24));
    m_repoName->setTextFormat(Qt::PlainText);
    m_repoName->setText(m_repo.name);
    // 4.
    if (m_repo.encrypted) {
        // A password passed in is shown and locked. With an empty one the field stays editable,
        // and `validateInputs` requires the user to fill it.
        if (!password.isEmpty()) {
            m_password->setText(password);
            m_password->setReadOnly(true);
        }
    } else {
        m_passwordLabel->setVisible(false);
        m_password->setVisible(false);
    }
    // 5.
    const int height = m_repo.encrypted ? kEncryptedHeight : kHeight;
    // Minimum and maximum are equal, so only the width can change. The encrypted height leaves
    // room for the password row.
    setMinimumHeight(height);
    setMaximumHeight(height);
    // 6.
    setDirectoryText(m_with.baseFolder);
    // 7.
    connect(m_switchModeHint, &QLabel::linkActivated, this, &DownloadRepoDialog::switchMode);
    // Called after the initial folder is set, so the label, link and name note start out matching
    // the default new-folder mode.
    updateSyncMode();
    connect(m_chooseDirButton, &QPushButton::clicked, this, &DownloadRepoDialog::chooseDirAction);
    connect(m_okButton, &QPushButton::clicked, this, &DownloadRepoDialog::onOkBtnClicked);
    // Fires once; `startResync` then presses OK only if resync mode was set in the meantime.
    QTimer::singleShot(kResyncDelayMs, this, &DownloadRepoDialog::startResync);
}

void DownloadRepoDialog::setMergeWithExisting(const QString &folder)
{
    // `m_resync` makes `askToMerge` skip its question. `m_syncWithExisting` is set before
    // `setDirectoryText` so that the folder is also remembered in `m_existingFolder`.
    m_resync = true;
    m_syncWithExisting = true;
    setDirectoryText(folder);
    updateSyncMode();
}

void DownloadRepoDialog::setResyncMode()
{
    // Inputs stay off; the constructor's timer will call `onOkBtnClicked` through `startResync`.
    m_startOnTimer = true;
    setAllInputsEnabled(false);
}

void DownloadRepoDialog::startResync()
{
    if (m_startOnTimer)
        onOkBtnClicked();
}

void DownloadRepoDialog::reject()
{
    // A check or a request still out is dropped when it answers.
    ++m_attempt;
    // The check's reply will be dropped and cannot restore the inputs, so it is done here with the
    // state saved when the check began.
    if (m_checking) {
        m_checking = false;
        unsetCursor();
        setAllInputsEnabled(m_inputsEnabledBeforeCheck);
    }
    QDialog::reject();
}

void DownloadRepoDialog::setDirectoryText(const QString &path)
{
    QString text = path;
    // Only one trailing slash is removed: "/home/u/" becomes "/home/u".
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    m_directory->setText(text);
    // In existing-folder mode each folder set is remembered, so that switching back to this mode
    // restores it in `updateSyncMode`.
    if (m_syncWithExisting)
        m_existingFolder = text;
}

void DownloadRepoDialog::setAllInputsEnabled(bool enabled)
{
    m_directory->setEnabled(enabled);
    m_chooseDirButton->setEnabled(enabled);
    m_password->setEnabled(enabled);
    m_okButton->setEnabled(enabled);
}

QString DownloadRepoDialog::syncTargetText() const
{
    return m_repo.isSubfolder() ? tr("Sync this folder to:") : tr("Sync this library to:");
}

QString DownloadRepoDialog::targetBelow(const QString &parent) const
{
    return absoluteIn(parent, m_folderName);
}

void DownloadRepoDialog::updateSyncMode()
{
    // When the server forbids arbitrary folders, both mode flags are forced off and the link is
    // hidden. `validateInputs` then keeps the folder inside the base folder.
    if (m_account.serverInfo.disableSyncWithAnyFolder) {
        m_syncWithExisting = false;
        m_mergeWithExisting = false;
        m_operationText->setVisible(false);
        m_switchModeHint->setVisible(false);
    } else {
        QString linkText;
        if (!m_syncWithExisting) {
            m_operationText->setText(syncTargetText());
            linkText = tr("sync with an existing folder");
            // The merge flag follows the mode here; `validateInputs` may set it again in
            // new-folder mode.
            m_mergeWithExisting = false;
        } else {
            m_operationText->setText(tr("Sync with this existing folder:"));
            linkText = tr("create a new sync folder");
            m_mergeWithExisting = true;
            if (!m_existingFolder.isNull())
                setDirectoryText(m_existingFolder);
        }
        // The href is a placeholder: the label's `linkActivated` signal is connected to
        // `switchMode`.
        const QString link = QStringLiteral("<a style=\"color:") + QLatin1String(kLinkColor)
                             + QStringLiteral("\" href=\"#\">%1</a>").arg(linkText);
        m_switchModeHint->setText(QStringLiteral("%1 %2").arg(tr("or"), link));
    }
    // In new-folder mode the library gets a folder of its own name: say so
    // when that name had to change.
    m_nameNote->setVisible(m_folderNameChanged && !m_syncWithExisting);
    // Plain text, so a folder name containing markup characters shows literally.
    m_nameNote->setTextFormat(Qt::PlainText);
    m_nameNote->setText(tr("The library's name cannot be a folder name; it will be synced into the "
                           "folder \"%1\".")
                                .arg(m_folderName));
}

void DownloadRepoDialog::switchMode()
{
    // Going to existing-folder mode appends the folder name: "/home/u" with folder name "Docs"
    // becomes "/home/u/Docs". Going back strips the last part only when it equals that name, so
    // "/home/u/Docs" returns to "/home/u".
    m_syncWithExisting = !m_syncWithExisting;
    const QString text = m_directory->text().trimmed();
    if (!text.isEmpty()) {
        if (m_syncWithExisting)
            setDirectoryText(pathJoin(text, m_folderName));
        else if (getBaseName(text) == m_folderName)
            setDirectoryText(getParentPath(text));
    }
    updateSyncMode();
}

void DownloadRepoDialog::chooseDirAction()
{
    // Starts in the base folder and leaves links unresolved. A cancelled chooser returns an empty
    // string, and the field is kept.
    const QString dir = QFileDialog::getExistingDirectory(
            this, tr("Please choose a folder"), m_with.baseFolder,
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty())
        setDirectoryText(dir);
}

bool DownloadRepoDialog::checkFolderExists()
{
    if (QFileInfo(m_directory->text()).isDir())
        return true;
    showWarningBox(tr("The folder does not exist"));
    return false;
}

DownloadRepoDialog::Check DownloadRepoDialog::validateInputs()
{
    // The trimmed text is written back, so every later step reads the same value.
    setDirectoryText(m_directory->text().trimmed());
    const QString dir = m_directory->text();
    if (dir.isEmpty()) {
        showWarningBox(tr("Please choose the folder to sync."));
        return Check::Failed;
    }
    if (m_account.serverInfo.disableSyncWithAnyFolder
        && !isPathInsideFolder(m_with.baseFolder, dir)) {
        showWarningBox(tr("Your organization disables putting a library outside %1 folder.")
                               .arg(getBrand()));
        return Check::Failed;
    }
    if (m_repo.encrypted) {
        // The trimmed password is written back; the hand-over later reads it from the field.
        m_password->setText(m_password->text().trimmed());
        if (m_password->text().isEmpty()) {
            showWarningBox(tr("Please enter the password"));
            return Check::Failed;
        }
    }
    if (!checkFolderExists())
        return Check::Failed;
    // In existing-folder mode the folder itself is the target, and no collision check is made.
    if (m_syncWithExisting)
        return Check::Passed;

    // Clears merge state from an earlier attempt, such as an alternative folder chosen in
    // `askToMerge`.
    m_mergeWithExisting = false;
    m_existingFolder.clear();
    const QString target = targetBelow(dir);
    const QFileInfo info(target);
    // Nothing is at the target yet: by default the daemon creates it through a plain download.
    if (!info.exists() && !info.isSymLink()) {
        // The daemon would name a new folder after the library as the
        // server spells it; a name that had to change goes in as the exact
        // folder instead.
        if (m_folderNameChanged) {
            // Merging into a target that does not exist yet makes the daemon use the exact changed
            // name instead of the server's spelling.
            m_mergeWithExisting = true;
            m_existingFolder = target;
        }
        return Check::Passed;
    }
    // Set before the remaining checks, so a confirmed merge is handed over as a clone into the
    // target.
    m_mergeWithExisting = true;
    // A link is never followed: it is not a folder to merge with.
    if (!info.isDir() || info.isSymLink()) {
        showWarningBox(tr("Conflicting with existing file \"%1\", please choose a different "
                          "folder.")
                               .arg(target));
        return Check::Failed;
    }
    // Whether another library syncs there is the daemon's to say.
    return Check::AskDaemon;
}

void DownloadRepoDialog::checkSyncedLibraryAt(const QString &target)
{
    // Saved so that the reply, or `reject`, restores exactly the earlier state; in resync mode the
    // inputs stay off.
    m_inputsEnabledBeforeCheck = m_okButton->isEnabled();
    setAllInputsEnabled(false);
    m_checking = true;
    setCursor(Qt::BusyCursor);
    // The reply compares this against the current counter, so a check answering after Cancel does
    // nothing.
    const int attempt = m_attempt;
    m_with.daemon->listLocalRepos(
            this, [this, attempt, target](const DaemonReply<std::vector<LocalRepo>> &reply) {
                if (attempt != m_attempt)
                    return;
                m_checking = false;
                unsetCursor();
                setAllInputsEnabled(m_inputsEnabledBeforeCheck);
                if (!reply.succeeded()) {
                    showWarningBox(tr("Failed to add download task:\n %1").arg(reply.error), this);
                    return;
                }
                const QFileInfo wanted(target);
                for (const LocalRepo &local : reply.value) {
                    // Worktrees without a path are skipped. The others are compared through
                    // `QFileInfo` rather than as raw strings.
                    if (!local.worktree.isEmpty() && QFileInfo(local.worktree) == wanted) {
                        showWarningBox(tr("Conflicting with existing library \"%1\", please "
                                          "choose a different folder.")
                                               .arg(local.name));
                        return;
                    }
                }
                // On a confirmed merge, `start` uses `m_existingFolder` when `askToMerge` set an
                // alternative, and the target below the folder otherwise.
                if (askToMerge(target))
                    start();
            });
}

bool DownloadRepoDialog::askToMerge(const QString &target)
{
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // Resync never asks; it behaves as a Yes.
    if (!m_resync) {
        answer = askYesNoOrCancel(
                tr("The folder \"%1\" already exists. Are you sure to sync with it (contents "
                   "will be merged)?")
                                .arg(target.toHtmlEscaped())
                        + QStringLiteral("<br/><br/><small>%1</small>")
                                  .arg(tr("Click No to sync with a new folder instead")),
                this, QMessageBox::Yes, Qt::RichText);
    }
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::No) {
        // On No, a free folder name is sought near the chosen folder. The merge flag stays set, so
        // that alternative becomes the exact folder the daemon clones into.
        const QString alternative = findAlternativeFolder(m_directory->text(), m_folderName);
        if (alternative.isEmpty()) {
            showWarningBox(tr("Unable to find an alternative folder name"));
            return false;
        }
        m_existingFolder = alternative;
    }
    return true;
}

void DownloadRepoDialog::onOkBtnClicked()
{
    // OK stays disabled during a check, but the resync timer can still call this; a second check
    // must not start.
    if (m_checking)
        return;
    switch (validateInputs()) {
    case Check::Failed:
        return;
    case Check::AskDaemon:
        checkSyncedLibraryAt(targetBelow(m_directory->text()));
        return;
    case Check::Passed:
        start();
        return;
    }
}

void DownloadRepoDialog::start()
{
    const QString folder
            = !m_existingFolder.isEmpty() ? m_existingFolder : targetBelow(m_directory->text());
    if (isNetworkPath(folder)
        && !askYesOrCancel(tr("File changes on network drives may not be synced automatically. "
                              "You can set sync intervals to enable periodic sync. Do you want "
                              "to sync with this folder?"),
                           this, true))
        return;

    setAllInputsEnabled(false);
    auto *request = keepWhileRunning(new DownloadRepoRequest(m_account, m_repo.id, m_repo.readonly),
                                     this);
    // Both handlers compare this value, so a request answering after Cancel is ignored.
    const int attempt = m_attempt;
    connect(request, &DownloadRepoRequest::success, this,
            [this, attempt](const RepoDownloadInfo &info) {
                if (attempt == m_attempt)
                    onDownloadRepoRequestSuccess(info);
            });
    connect(request, &DownloadRepoRequest::failed, this, [this, attempt](const ApiError &error) {
        if (attempt == m_attempt)
            onDownloadRepoRequestFailed(error);
    });
    request->send();
}

void DownloadRepoDialog::onDownloadRepoRequestSuccess(const RepoDownloadInfo &info)
{
    // In new-folder mode the daemon receives the parent folder and creates the library's folder
    // itself. In merge mode it receives the exact folder: "/home/u" with no remembered folder
    // becomes "/home/u/Docs".
    QString folder = m_directory->text();
    RepoCloneOptions options = cloneOptionsFrom(info);
    options.repoName = m_repo.name;
    options.password = m_repo.encrypted ? m_password->text() : QString();
    if (m_mergeWithExisting)
        folder = !m_existingFolder.isEmpty() ? m_existingFolder : targetBelow(folder);
    options.folder = folder;
    // The before-download step runs at most once per dialog; a retry goes straight to the daemon.
    if (!m_beforeDownload || m_beforeDownloadDone) {
        handToDaemon(options, folder);
        return;
    }
    const int attempt = m_attempt;
    // The step may answer after the dialog is gone; the guarded pointer is checked before any use.
    QPointer<DownloadRepoDialog> self(this);
    m_beforeDownload([self, attempt, options, folder](bool proceed) {
        if (!self || attempt != self->m_attempt)
            return;
        if (!proceed) {
            // Declining closes the dialog as rejected, which also raises the attempt counter.
            self->reject();
            return;
        }
        // A retry after the daemon refused the download (a mistyped
        // password) must not run the step again: the old library is
        // already gone, and a second unsync would fail.
        self->m_beforeDownloadDone = true;
        self->handToDaemon(options, folder);
    });
}

void DownloadRepoDialog::handToDaemon(const RepoCloneOptions &options, const QString &folder)
{
    const int attempt = m_attempt;
    auto answered = [this, attempt, folder](const DaemonAnswer &result) {
        if (attempt != m_attempt)
            return;
        // A new download task: the views that follow the tasks see it now.
        if (result.succeeded())
            m_with.daemon->refreshNow(DaemonService::Feed::CloneTasks);
        // The daemon's answer is reduced to 0 for success and -1 for failure, with its message
        // kept.
        onDaemonAnswer(folder, result.succeeded() ? 0 : -1, result.error);
    };
    // A merge clones into the folder itself; otherwise the daemon downloads into a new folder
    // below it.
    if (m_mergeWithExisting)
        m_with.daemon->cloneRepo(options, this, answered);
    else
        m_with.daemon->downloadRepo(options, this, answered);
}

void DownloadRepoDialog::onDaemonAnswer(const QString &folder, int result, const QString &error)
{
    if (result >= 0) {
        // Only a successful hand-over closes the dialog as accepted.
        done(QDialog::Accepted);
        return;
    }
    showWarningBox(tr("Failed to add download task:\n %1").arg(translateDaemonError(error, folder)),
                   this);
    // Inputs come back so the user can correct the password or folder. Pressing OK again repeats
    // the server request but not the before-download step.
    setAllInputsEnabled(true);
}

void DownloadRepoDialog::onDownloadRepoRequestFailed(const ApiError &error)
{
    showWarningBox(tr("Failed to get repo download information:\n%1").arg(error.toString()), this);
    // Inputs come back so the user can try again; nothing was handed to the daemon.
    setAllInputsEnabled(true);
}
