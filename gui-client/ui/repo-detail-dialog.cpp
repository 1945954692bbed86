/*
 * Builds a dialog for one library from a ServerRepo record, then keeps its status line and
 * sync-interval row current from the daemon. The constructor fills the static rows and starts a
 * one-second timer on updateRepoStatus. With a daemon, it also subscribes to the daemon's
 * Libraries and clone-task feeds. updateRepoStatus asks for the local library until a first answer
 * arrives, then only polls the sync interval while the library is synced; m_readOut keeps at most
 * one request out. Both the feed signals and the first answer go through showLocal, which sets
 * m_answered and m_synced and rebuilds the status text.
 */
#include "repo-detail-dialog.h"

#include "daemon-service.h"
#include "repo-tree-items.h"
#include "text-helpers.h"
#include "ui_repo-detail-dialog.h"

#include <QDir>
#include <QLayout>
#include <QTimer>

namespace {

// The same pace drives the poll timer and both daemon feed subscriptions, so everything refreshes
// once a second.
constexpr int kRefreshIntervalMs = 1000;

} // namespace

RepoDetailDialog::RepoDetailDialog(const ServerRepo &repo, DaemonService *daemon, QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::RepoDetailDialog>()),
      m_repo(repo),
      m_daemon(daemon)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Library \"%1\"").arg(m_repo.name));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));

    m_ui->mTimeLabel->setText(readableTime(m_repo.mtime, false));
    m_ui->mOwnerLabel->setText(QStringLiteral("%1 (%2)").arg(m_repo.ownerName, m_repo.owner));
    m_ui->mSizeLabel->setText(readableFileSize(m_repo.size));
    // Until the daemon said whether the library is synced here.
    m_ui->lpathLabel->hide();
    m_ui->mLpathLabel->hide();
    m_ui->mSyncIntervalLabel->hide();
    m_ui->mSyncInterval->hide();
    // Left empty so nothing shows until the first answer or the not-running text arrives.
    m_ui->mStatus->clear();
    m_ui->mRepoIcon->setPixmap(m_repo.getPixmap(24));
    m_ui->mRepoName->setText(m_repo.name);
    // Names and folders are shown as typed, markup and all.
    for (QLabel *label : {m_ui->mRepoName, m_ui->mOwnerLabel, m_ui->mLpathLabel})
        label->setTextFormat(Qt::PlainText);
    m_ui->pushButton->setAccessibleName(tr("Close"));
    // The path alone does not say what it is; Tab reaches it, so that it
    // can be selected and copied from the keyboard too.
    m_ui->mLpathLabel->setAccessibleName(tr("Local path"));
    m_ui->mLpathLabel->setFocusPolicy(Qt::StrongFocus);

    // Sized to the rows as they are filled now; showLocal only ever grows the dialog from this
    // size.
    resize(sizeHint());
    // The timer is parented to the dialog, so it is deleted with it. It runs even without a
    // daemon, in which case updateRepoStatus returns at once.
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &RepoDetailDialog::updateRepoStatus);
    m_refreshTimer->start(kRefreshIntervalMs);
    // Without a daemon only the static rows show: no feed is followed and the status stays empty.
    if (!m_daemon)
        return;
    // The id is captured by value, so the lambda that gives the wanted library list does not reach
    // into the dialog.
    const QString id = m_repo.id;
    m_daemon->followLibraries(
            this, [id] { return QStringList{id}; }, kRefreshIntervalMs);
    m_daemon->follow(DaemonService::Feed::CloneTasks, this, kRefreshIntervalMs);
    // An empty id list is taken as a change to every library, so it also refreshes this one.
    connect(m_daemon, &DaemonService::librariesChanged, this, [this](const QStringList &ids) {
        if (ids.isEmpty() || ids.contains(m_repo.id))
            showState();
    });
    // Download tasks only feed the status after the first answer said the library is not synced
    // here; before that, or while it is synced, they are ignored.
    connect(m_daemon, &DaemonService::cloneTasksChanged, this, [this] {
        if (m_answered && !m_synced)
            showState();
    });
    // Asks at once rather than waiting a full second for the first timer tick.
    updateRepoStatus();
}

RepoDetailDialog::~RepoDetailDialog() = default;

void RepoDetailDialog::updateRepoStatus()
{
    // At most one request is out at a time; a tick while one is pending does nothing, so a slow
    // daemon does not pile up requests.
    if (!m_daemon || m_readOut)
        return;
    if (!m_answered) {
        // Until a first answer the library itself is asked, at this pace.
        m_readOut = true;
        m_daemon->getLocalRepo(m_repo.id, this, [this](const DaemonReply<LocalRepo> &reply) {
            m_readOut = false;
            // No answer leaves m_answered false, so the next tick asks again. The not-running text
            // appears only before any answer, never over a status already shown.
            if (!reply.answered) {
                if (!m_answered)
                    m_ui->mStatus->setText(DaemonService::notRunningText());
                return;
            }
            // showLocal sets m_answered, so this nested call at once reads the sync interval when
            // the library is synced, or returns when it is not.
            showLocal(reply.value);
            updateRepoStatus();
        });
        return;
    }
    // A library not synced here has no interval to read; its status comes from the clone-task feed
    // instead.
    if (!m_synced)
        return;
    m_readOut = true;
    m_daemon->getRepoProperty(m_repo.id, QStringLiteral("sync-interval"), this,
                              [this](const DaemonReply<QString> &reply) {
                                  m_readOut = false;
                                  // m_synced is checked again because a feed update may have shown
                                  // the library as no longer synced while the read was out, and
                                  // the interval rows must then stay hidden.
                                  if (reply.succeeded() && m_synced)
                                      setSyncInterval(reply.value);
                              });
}

// Only the feed connections call this, and they exist only with a daemon, so m_daemon is not null
// here.
void RepoDetailDialog::showState()
{
    // Before the daemon listed its libraries there is nothing to tell.
    if (m_daemon->librariesRead())
        showLocal(m_daemon->localRepo(m_repo.id));
}

void RepoDetailDialog::showLocal(const LocalRepo &local)
{
    // Only the first state decides whether the local-path rows show. Later changes update m_synced
    // and the status but leave those rows as they were.
    if (!m_answered) {
        m_answered = true;
        m_ui->lpathLabel->setVisible(local.isValid());
        m_ui->mLpathLabel->setVisible(local.isValid());
        if (local.isValid())
            m_ui->mLpathLabel->setText(QDir::toNativeSeparators(local.worktree));
    }
    // Unlike m_answered, this follows every update, switching the status between the sync state
    // and the download state.
    m_synced = local.isValid();

    QString status;
    if (local.isValid()) {
        if (local.syncState == LocalRepo::SyncStateError) {
            // Only the daemon's error text is escaped; the surrounding markup is the dialog's own
            // and is shown as rich text below.
            status = QStringLiteral("<p style='color:red'>") + tr("Error: ")
                     + local.syncErrorStr.toHtmlEscaped() + QStringLiteral("</p>");
        } else {
            status = local.syncStateStr;
            // Percentage and rate are added only when transferOf reports them as known. The rate
            // is an integer division by 1024, so 5000 bytes a second reads as 4 kB/s.
            const RepoTransfer transfer = transferOf(local);
            if (transfer.known)
                status += QStringLiteral(", %1%, ").arg(transfer.percentage)
                          + tr("%1 kB/s").arg(transfer.rate / 1024);
        }
    } else {
        // A default CloneTask stands for no task; the first task carrying this library's id is
        // used.
        CloneTask task;
        for (const CloneTask &candidate : m_daemon->cloneTasks()) {
            if (candidate.repoId == m_repo.id) {
                task = candidate;
                break;
            }
        }
        // A task's error text, when it has one, replaces its state text.
        if (task.isValid() && task.isDisplayable())
            status = task.errorStr.isEmpty() ? task.stateStr : task.errorStr;
        else
            status = tr("This library is not downloaded yet");
        // A library not synced here shows no interval rows, even if they were shown while it was
        // synced.
        m_ui->mSyncIntervalLabel->hide();
        m_ui->mSyncInterval->hide();
    }
    // Only the error line is rich text; daemon texts are shown as they are.
    m_ui->mStatus->setTextFormat(local.isValid() && local.syncState == LocalRepo::SyncStateError
                                         ? Qt::RichText
                                         : Qt::PlainText);
    m_ui->mStatus->setText(status);
    // A longer status (an error) wraps onto more lines: grow, never shrink,
    // so that the dialog does not jump every second.
    if (layout())
        layout()->activate();
    // Example: a 300x200 dialog whose hint becomes 300x240 grows to 300x240; a later hint of
    // 300x200 leaves it at 300x240.
    const QSize wanted = sizeHint().expandedTo(size());
    if (wanted != size())
        resize(wanted);
}

void RepoDetailDialog::setSyncInterval(const QString &value)
{
    // A text that is not a number gives 0 from toInt, which hides the rows like any value below 1.
    const int seconds = value.toInt();
    const bool shown = seconds >= 1;
    m_ui->mSyncIntervalLabel->setVisible(shown);
    m_ui->mSyncInterval->setVisible(shown);
    if (shown)
        m_ui->mSyncInterval->setText(tr("every %1 seconds").arg(seconds));
}
