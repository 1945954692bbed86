#include "init-virtual-drive-dialog.h"

#include "api-error.h"
#include "brand.h"
#include "daemon-service.h"
#include "desktop-helpers.h"
#include "repo-clone-options.h"
#include "repo-download-info.h"
#include "repo-setup-requests.h"
#include "request-lifetime.h"
#include "ui_init-virtual-drive-dialog.h"

#include <QIcon>
#include <QPixmap>
#include <QUrl>

namespace {

const char kOfferIcon[] = ":/images/download-48.png";
const char kDoneIcon[] = ":/images/sync/done@2x.png";

// A server older than the default-library call answers 404 to it.
bool isMissingDefaultRepoCall(const ApiError &error)
{
    return error.type() == ApiError::Http && error.httpErrorCode() == 404;
}

} // namespace

InitVirtualDriveDialog::InitVirtualDriveDialog(const Account &account, DaemonService *daemon,
                                               const QString &worktreeDir, QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::InitVirtualDriveDialog>()),
      m_account(account),
      m_daemon(daemon),
      m_worktreeDir(worktreeDir)
{
    m_ui->setupUi(this);
    m_ui->mLogo->setPixmap(QPixmap(QStringLiteral(":/images/lumivar-32.png")));
    setWindowTitle(tr("Download Default Library"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    setStatusText(tr("%1 organizes files by libraries.\nDo you like to download your default "
                     "library?")
                          .arg(getBrand()));
    setStatusIcon(QLatin1String(kOfferIcon));

    connect(m_ui->mYesBtn, &QPushButton::clicked, this, &InitVirtualDriveDialog::start);
    connect(m_ui->mNoBtn, &QPushButton::clicked, this, &InitVirtualDriveDialog::onCancel);
    m_ui->mRunInBackgroundBtn->hide();
    m_ui->mFinishBtn->hide();
    m_ui->mOpenBtn->hide();

    connect(m_daemon, &DaemonService::cloneTasksChanged, this,
            &InitVirtualDriveDialog::onCloneTasksChanged);
}

// The daemon's download goes on; only the dialog stops following it.
InitVirtualDriveDialog::~InitVirtualDriveDialog() = default;

void InitVirtualDriveDialog::start()
{
    m_ui->mYesBtn->hide();
    m_ui->mNoBtn->hide();
    m_atWork = true;
    getDefaultRepo();
}

void InitVirtualDriveDialog::onCancel()
{
    reject();
}

void InitVirtualDriveDialog::getDefaultRepo()
{
    setStatusText(tr("Checking your default library..."));
    // Closing the dialog drops it in flight.
    auto *request = keepWhileRunning(new GetDefaultRepoRequest(m_account), this);
    connect(request, &GetDefaultRepoRequest::success, this,
            &InitVirtualDriveDialog::onGetDefaultRepoSuccess);
    connect(request, &GetDefaultRepoRequest::failed, this,
            &InitVirtualDriveDialog::onGetDefaultRepoFailure);
    request->send();
}

void InitVirtualDriveDialog::onGetDefaultRepoSuccess(bool exists, const QString &repoId)
{
    if (exists)
        startDownload(repoId);
    else
        createDefaultRepo();
}

void InitVirtualDriveDialog::onGetDefaultRepoFailure(const ApiError &error)
{
    failDefaultRepoRequest(tr("Failed to get default library:\n%1"), error);
}

void InitVirtualDriveDialog::createDefaultRepo()
{
    setStatusText(tr("Creating the default library..."));
    auto *request = keepWhileRunning(new CreateDefaultRepoRequest(m_account), this);
    connect(request, &CreateDefaultRepoRequest::success, this,
            &InitVirtualDriveDialog::onCreateDefaultRepoSuccess);
    connect(request, &CreateDefaultRepoRequest::failed, this,
            &InitVirtualDriveDialog::onCreateDefaultRepoFailure);
    request->send();
}

void InitVirtualDriveDialog::onCreateDefaultRepoSuccess(const QString &repoId)
{
    startDownload(repoId);
}

void InitVirtualDriveDialog::onCreateDefaultRepoFailure(const ApiError &error)
{
    failDefaultRepoRequest(tr("Failed to create default library:\n%1"), error);
}

void InitVirtualDriveDialog::failDefaultRepoRequest(const QString &what, const ApiError &error)
{
    if (isMissingDefaultRepoCall(error)) {
        fail(tr("Failed to create default library:\n\nThe server version must be 2.1 or higher "
                "to support this."));
        return;
    }
    fail(what.arg(error.toString()));
}

void InitVirtualDriveDialog::startDownload(const QString &repoId)
{
    m_repoId = repoId;
    // Asked of the daemon itself: the read model's list may predate the
    // daemon taking the library (or letting it go). A daemon that does not
    // answer counts as one that syncs nothing.
    m_daemon->readLocalRepo(repoId, this, [this](const DaemonReply<LocalRepo> &reply) {
        const bool synced = reply.answered && reply.value.isValid();
        onLocalRepoFound(synced, synced ? reply.value.worktree : QString());
    });
}

void InitVirtualDriveDialog::onLocalRepoFound(bool synced, const QString &worktree)
{
    if (synced) {
        qDebug("The default library has already been downloaded");
        m_localPath = worktree;
        finish();
        return;
    }

    auto *request = keepWhileRunning(new DownloadRepoRequest(m_account, m_repoId, false), this);
    connect(request, &DownloadRepoRequest::success, this,
            &InitVirtualDriveDialog::onDownloadRepoSuccess);
    connect(request, &DownloadRepoRequest::failed, this,
            &InitVirtualDriveDialog::onDownloadRepoFailure);
    request->send();
}

void InitVirtualDriveDialog::onDownloadRepoSuccess(const RepoDownloadInfo &info)
{
    RepoCloneOptions options = cloneOptionsFrom(info);
    options.folder = m_worktreeDir;
    m_daemon->downloadRepo(options, this, [this](const DaemonAnswer &answer) {
        if (answer.succeeded())
            onDownloadStarted();
        else
            onDownloadRefused(answer.error);
    });
}

void InitVirtualDriveDialog::onDownloadRefused(const QString &error)
{
    fail(tr("Failed to download default library:\n %1").arg(error));
}

void InitVirtualDriveDialog::onDownloadStarted()
{
    // The tasks read before the download may hold an ended task of the same
    // library: only a change since counts (the new task is one).
    m_watching = true;
    m_daemon->follow(DaemonService::Feed::CloneTasks, this, kWatchIntervalMs,
                     [this] { return m_watching; });

    setStatusText(tr("Downloading default library..."));
    m_ui->mRunInBackgroundBtn->show();
    connect(m_ui->mRunInBackgroundBtn, &QPushButton::clicked, this, &QDialog::hide,
            Qt::UniqueConnection);
}

void InitVirtualDriveDialog::onDownloadRepoFailure(const ApiError &error)
{
    fail(tr("Failed to download default library:\n%1").arg(error.toString()));
}

void InitVirtualDriveDialog::onCloneTasksChanged()
{
    if (!m_watching)
        return;
    CloneTask task;
    for (const CloneTask &candidate : m_daemon->cloneTasks()) {
        if (candidate.repoId == m_repoId) {
            task = candidate;
            break;
        }
    }
    // Any other state, or no task of the library yet: the next list tells.
    if (task.state == QLatin1String("done")) {
        stopWatching();
        // The folder as the daemon now reports it: asked of the daemon
        // itself, since the read model's list may predate the download's
        // end and hold no folder yet.
        m_daemon->readLocalRepo(m_repoId, this, [this](const DaemonReply<LocalRepo> &reply) {
            onDownloadFinished(reply.answered ? reply.value.worktree : QString());
        });
    } else if (task.state == QLatin1String("error")) {
        stopWatching();
        onDownloadFailed(task.errorStr);
    } else if (task.state == QLatin1String("canceled")) {
        // A canceled task never moves on: watching it longer would poll for
        // ever.
        stopWatching();
        onDownloadCanceled();
    }
}

void InitVirtualDriveDialog::stopWatching()
{
    m_watching = false;
    m_daemon->unfollow(this);
}

void InitVirtualDriveDialog::onDownloadFinished(const QString &worktree)
{
    m_ui->mRunInBackgroundBtn->hide();
    ensureVisible();
    m_localPath = worktree;
    finish();
}

void InitVirtualDriveDialog::onDownloadFailed(const QString &errorText)
{
    m_ui->mRunInBackgroundBtn->hide();
    fail(tr("Error when downloading the default library: %1").arg(errorText));
}

void InitVirtualDriveDialog::onDownloadCanceled()
{
    m_ui->mRunInBackgroundBtn->hide();
    fail(tr("The download of the default library was canceled."));
}

void InitVirtualDriveDialog::finish()
{
    setStatusText(tr("The default library has been downloaded.\nYou can click the \"Open\" "
                     "button to view it."));
    setStatusIcon(QLatin1String(kDoneIcon));
    m_ui->mFinishBtn->show();
    m_ui->mOpenBtn->show();
    m_ui->mFinishBtn->disconnect(this);
    connect(m_ui->mFinishBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->mOpenBtn, &QPushButton::clicked, this, &InitVirtualDriveDialog::openVirtualDisk,
            Qt::UniqueConnection);
    reachEnd();
}

void InitVirtualDriveDialog::fail(const QString &message)
{
    ensureVisible();
    setStatusText(message);
    m_ui->mFinishBtn->show();
    m_ui->mFinishBtn->disconnect(this);
    connect(m_ui->mFinishBtn, &QPushButton::clicked, this, &QDialog::reject);
    reachEnd();
}

void InitVirtualDriveDialog::reachEnd()
{
    m_atWork = false;
    emit ended();
}

void InitVirtualDriveDialog::openVirtualDisk()
{
    // A library the daemon did not report after its download has no
    // folder: nothing to open.
    if (!m_localPath.isEmpty())
        openUrl(QUrl::fromLocalFile(m_localPath));
    accept();
}

void InitVirtualDriveDialog::setStatusText(const QString &text)
{
    m_ui->mStatusText->setTextFormat(Qt::PlainText);
    m_ui->mStatusText->setText(text);
}

void InitVirtualDriveDialog::setStatusIcon(const QString &path)
{
    // The done picture is the "@2x" one, which would show at half its
    // size beside the 48 px offer picture: shown pixel for pixel instead.
    QPixmap picture(path);
    picture.setDevicePixelRatio(1.0);
    m_ui->mStatusIcon->setPixmap(picture);
}

void InitVirtualDriveDialog::ensureVisible()
{
    show();
    raise();
    activateWindow();
}
