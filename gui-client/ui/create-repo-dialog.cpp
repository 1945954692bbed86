/*
 * Runs the dialog that turns a local folder into a new library and syncs it. Create first
 * validates inputs, has the daemon check the path, may ask about network drives, then calls
 * startCreate. That sends a server request, plain or, on a new enough server, encrypted with key
 * material the daemon generates. On success m_created is set and cloneCreated asks the daemon to
 * clone into the folder. m_busy blocks a second start while a step is pending; after creation,
 * retries only repeat the clone, with name and password locked.
 */
#include "create-repo-dialog.h"

#include "daemon-service.h"
#include "desktop-helpers.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "repo-setup-requests.h"
#include "request-lifetime.h"
#include "system-helpers.h"
#include "tab-view.h"
#include "ui_create-repo-dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUuid>

// The name defaults to the folder's last component, e.g. /home/u/Photos gives Photos. The dialog
// is centred on the screen that getScreenGeometry(0) returns, when that geometry is valid.
CreateRepoDialog::CreateRepoDialog(const Account &account, const QString &path, TabView *reposTab,
                                   DaemonService *daemon, QWidget *parent)
    : QDialog(parent),
      m_ui(new Ui::CreateRepoDialog),
      m_path(path),
      m_account(account),
      m_reposTab(reposTab),
      m_daemon(daemon)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Create a library"));
    // Removes the context-help button from the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    m_ui->mStatusText->setText(QString());
    m_ui->mDirectory->setText(path);
    m_ui->mName->setText(QDir(path).dirName());
    m_ui->mDirectory->setAccessibleName(tr("Path"));
    m_ui->mChooseDirBtn->setAccessibleName(tr("Choose a folder"));
    m_ui->mName->setAccessibleName(tr("Name"));
    m_ui->mEncrypteCheckBox->setAccessibleName(tr("Encrypted"));
    m_ui->mPassword->setAccessibleName(tr("Password"));
    m_ui->mPasswordAgain->setAccessibleName(tr("Password again"));
    m_ui->mOkBtn->setDefault(true);
    connect(m_ui->mChooseDirBtn, &QPushButton::clicked, this, &CreateRepoDialog::chooseDirAction);
    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &CreateRepoDialog::createAction);
    const QRect screen = getScreenGeometry(0);
    if (screen.isValid())
        move(screen.center() - rect().center());
}

// A request still pending is scheduled for deletion rather than deleted at once; the generated UI
// is owned here and deleted directly.
CreateRepoDialog::~CreateRepoDialog()
{
    if (m_request)
        m_request->deleteLater();
    delete m_ui;
}

// Maps the daemon's two known worktree conflict messages to translated text naming the path; any
// other message comes back unchanged.
QString CreateRepoDialog::translateErrorMsg(const QString &error, const QString &path)
{
    if (error == QLatin1String("Worktree conflicts system path"))
        return tr("The path \"%1\" conflicts with system path").arg(path);
    if (error == QLatin1String("Worktree conflicts existing repo"))
        return tr("The path \"%1\" conflicts with an existing library").arg(path);
    return error;
}

// Browsing starts from the current path. Before the library exists the name follows the newly
// chosen folder; after that the server's name stays.
void CreateRepoDialog::chooseDirAction()
{
    QFileDialog dialog(this, tr("Please choose a directory"), m_ui->mDirectory->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    if (runModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString folder = dialog.selectedFiles().constFirst();
    m_ui->mDirectory->setText(folder);
    if (!m_created)
        m_ui->mName->setText(QDir(folder).dirName());
}

// Enables or disables the inputs together. Name and encryption stay disabled once m_created is
// set, and the password fields are on only when those are and encryption is checked; e.g. enabled
// true, not created, box unchecked leaves only the passwords off.
void CreateRepoDialog::setAllInputsEnabled(bool enabled)
{
    m_ui->mOkBtn->setEnabled(enabled);
    m_ui->mChooseDirBtn->setEnabled(enabled);
    m_ui->mDirectory->setEnabled(enabled);
    // Once the server made the library its name and password are settled.
    const bool library = enabled && !m_created;
    m_ui->mName->setEnabled(library);
    m_ui->mEncrypteCheckBox->setEnabled(library);
    const bool password = library && m_ui->mEncrypteCheckBox->isChecked();
    m_ui->mPassword->setEnabled(password);
    m_ui->mPasswordAgain->setEnabled(password);
}

// Checks local input before any request: a non-empty path naming an existing folder. Only while
// the library is not yet created, it also needs a non-blank name and, with encryption on, two
// non-empty matching passwords, compared after trimming. Each failure shows one warning and
// returns false.
bool CreateRepoDialog::validateLocalInputs()
{
    const QString path = m_ui->mDirectory->text();
    if (path.isEmpty()) {
        showWarningBox(tr("Please choose the directory to sync"), this);
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        showWarningBox(tr("The folder %1 does not exist").arg(path), this);
        return false;
    }
    if (m_created)
        return true;
    if (m_ui->mName->text().trimmed().isEmpty()) {
        showWarningBox(tr("Please enter the name"), this);
        return false;
    }
    if (m_ui->mEncrypteCheckBox->isChecked()) {
        const QString password = m_ui->mPassword->text().trimmed();
        const QString again = m_ui->mPasswordAgain->text().trimmed();
        if (password.isEmpty() || again.isEmpty()) {
            showWarningBox(tr("Please enter the password"), this);
            return false;
        }
        if (password != again) {
            showWarningBox(tr("Passwords don't match"), this);
            return false;
        }
    }
    return true;
}

// Asks the daemon whether the path may be used for a clone. The answer always clears m_busy and
// re-enables inputs first, so a failure leaves the dialog ready for another try. next runs only on
// success and must disable them again itself, as startCreate does; an empty error is shown as
// unknown.
void CreateRepoDialog::checkPathThen(const QString &path, std::function<void()> next)
{
    m_daemon->checkPathForClone(path, this, [this, path, next](const DaemonAnswer &result) {
        m_busy = false;
        setAllInputsEnabled(true);
        if (!result.succeeded()) {
            const QString error = result.error.isEmpty() ? tr("Unknown error") : result.error;
            showWarningBox(translateErrorMsg(error, path), this);
            return;
        }
        next();
    });
}

void CreateRepoDialog::createAction()
{
    // m_busy stops a second click while a check or request is in flight.
    if (m_busy || !validateLocalInputs())
        return;
    const QString path = m_ui->mDirectory->text();
    m_busy = true;
    setAllInputsEnabled(false);
    checkPathThen(path, [this, path] {
        // Name and password are taken from the form only the first time; after creation they
        // belong to the server's library.
        if (!m_created) {
            m_name = m_ui->mName->text().trimmed();
            m_password = m_ui->mEncrypteCheckBox->isChecked() ? m_ui->mPassword->text().trimmed()
                                                              : QString();
        }
        m_path = path;
        // Declining for a network drive returns with inputs already re-enabled by checkPathThen.
        if (isNetworkPath(m_path)
            && !askYesOrCancel(tr("File changes on network drives may not be synced "
                                  "automatically. You can set sync intervals to enable "
                                  "periodic sync. Do you want to sync with this folder?"),
                               this, true))
            return;
        startCreate();
    });
}

// With the library already made only the clone is retried; otherwise any earlier request is
// released before a new one is sent.
void CreateRepoDialog::startCreate()
{
    m_ui->mStatusText->setText(tr("Creating..."));
    m_busy = true;
    setAllInputsEnabled(false);
    if (m_created) {
        cloneCreated();
        return;
    }
    if (m_request)
        m_request->deleteLater();
    sendCreateRequest();
}

// Builds the create request. Without a password, or on a server older than 4.4.0, one request
// carries the name and password as given. Otherwise the client picks the library id as a UUID
// without braces and has the daemon derive key material for the server's encryption version, hash
// algorithm and parameters. Versions below 2 are refused with a warning, and versions 3 and 4 also
// send the salt.
void CreateRepoDialog::sendCreateRequest()
{
    const ServerInfo &info = m_account.serverInfo;
    if (m_password.isEmpty() || !m_account.isAtLeastVersion(4, 4, 0)) {
        auto *request = new CreateRepoRequest(m_account, m_name, m_name, m_password);
        m_request = keepWhileRunning(request, this);
        connect(request, &CreateRepoRequest::success, this, &CreateRepoDialog::createSuccess);
        connect(request, &CreateRepoRequest::failed, this, &CreateRepoDialog::createFailed);
        request->send();
        return;
    }

    const QString repoId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const int version = info.encryptedLibraryVersion;
    if (version < 2) {
        showWarningBox(tr("Creating a library with encryption version less than 2 is not "
                          "supported"),
                       this);
        m_busy = false;
        setAllInputsEnabled(true);
        return;
    }
    // The guard lets the daemon callback bail out if the dialog was deleted while the keys were
    // being generated.
    QPointer<CreateRepoDialog> self(this);
    const QString algo = info.encryptedLibraryPwdHashAlgo;
    const QString params = info.encryptedLibraryPwdHashParams;
    m_daemon->generateMagicAndRandomKey(
            version, repoId, m_password, algo, params, this,
            [self, version, repoId, algo,
             params](const DaemonReply<DaemonService::KeyMaterial> &reply) {
                if (!self)
                    return;
                const DaemonService::KeyMaterial &keys = reply.value;
                if (!reply.succeeded()) {
                    showWarningBox(tr("Failed to generate encryption key for this library"), self);
                    self->m_busy = false;
                    self->setAllInputsEnabled(true);
                    return;
                }
                CreateRepoRequest *request;
                if (version == 3 || version == 4)
                    request = new CreateRepoRequest(self->m_account, self->m_name, self->m_name,
                                                    version, repoId, keys.magic, keys.randomKey,
                                                    keys.salt, algo, params, keys.pwdHash);
                else
                    request = new CreateRepoRequest(self->m_account, self->m_name, self->m_name,
                                                    version, repoId, keys.magic, keys.randomKey,
                                                    algo, params, keys.pwdHash);
                self->m_request = keepWhileRunning(request, self.data());
                connect(request, &CreateRepoRequest::success, self,
                        &CreateRepoDialog::createSuccess);
                connect(request, &CreateRepoRequest::failed, self, &CreateRepoDialog::createFailed);
                request->send();
            });
}

// Marks the library as created so later retries skip the server and only clone, then starts the
// clone.
void CreateRepoDialog::createSuccess(const RepoDownloadInfo &info)
{
    m_created = true;
    m_info = info;
    cloneCreated();
}

// Fills the clone options from the server's download info plus the local folder and the password
// the user typed. On failure the warning names the translated error and inputs are re-enabled,
// with name and password still locked because m_created stays set. On success the daemon's library
// feed is refreshed at once, the Libraries tab reloads if one was given, and the dialog finishes
// accepted.
void CreateRepoDialog::cloneCreated()
{
    RepoCloneOptions options;
    options.repoId = m_info.repoId;
    options.repoVersion = m_info.repoVersion;
    options.repoName = m_info.repoName;
    options.folder = m_path;
    options.token = m_info.token;
    options.password = m_password;
    options.magic = m_info.magic;
    options.email = m_info.email;
    options.randomKey = m_info.randomKey;
    options.encVersion = m_info.encVersion;
    options.moreInfo = m_info.moreInfo;
    QPointer<CreateRepoDialog> self(this);
    const QString path = m_path;
    m_daemon->cloneRepo(options, this, [self, path](const DaemonAnswer &result) {
        if (!self)
            return;
        self->m_busy = false;
        if (!result.succeeded()) {
            const QString error = result.error.isEmpty() ? tr("Unknown error") : result.error;
            showWarningBox(
                    tr("Failed to add download task:\n %1").arg(translateErrorMsg(error, path)),
                    self);
            self->setAllInputsEnabled(true);
            return;
        }
        self->m_daemon->refreshNow(DaemonService::Feed::Libraries);
        if (self->m_reposTab)
            self->m_reposTab->refresh();
        self->done(QDialog::Accepted);
    });
}

// m_created stays false, so the next Create sends a fresh server request.
void CreateRepoDialog::createFailed(const ApiError &error)
{
    m_busy = false;
    m_ui->mStatusText->setText(QString());
    showWarningBox(tr("Failed to create library on the server:\n%1").arg(error.toString()), this);
    setAllInputsEnabled(true);
}
