#include "check-repo-root-dir-perm-dialog.h"

#include "data-manager-notify.h"
#include "data-manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const QString kRoot = QStringLiteral("/");

} // namespace

CheckRepoRootDirPermDialog::CheckRepoRootDirPermDialog(DataManager *dataManager,
                                                       const Account &account,
                                                       const ServerRepo &repo,
                                                       const QString &localPath, QWidget *parent)
    : QProgressDialog(parent),
      m_dataManager(dataManager),
      m_notify(new DataManagerNotify(dataManager, account, repo.id, this)),
      m_account(account),
      m_repo(repo),
      m_localPath(localPath)
{
    setWindowModality(Qt::WindowModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setAccessibleName(tr("Checking Permission"));

    auto *label = new QLabel(this);
    auto *bar = new QProgressBar(this);
    bar->setAccessibleName(tr("Checking Permission"));
    m_textLabel = new QLabel(tr("Checking Permission"), this);
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setAccessibleName(tr("Cancel"));

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(-1, 0, -1, 6);
    layout->addWidget(label);
    layout->addWidget(bar);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(-1, 0, -1, 6);
    row->addWidget(m_textLabel);
    row->addWidget(spacer);
    row->addWidget(m_cancelButton);
    layout->addLayout(row);
    setLayout(layout);
    // The progress dialog takes over the widgets; it would otherwise make
    // and place its own.
    setLabel(label);
    setBar(bar);
    setCancelButton(m_cancelButton);
    // QProgressDialog only hides itself on Cancel; the caller must hear of
    // it, and a late answer must not decide anything after it.
    connect(this, &QProgressDialog::canceled, this, &CheckRepoRootDirPermDialog::onCanceled);

    // The listing answers of this account's library, kept to the top folder:
    // an answer for another folder says nothing of the top one.
    connect(m_notify, &DataManagerNotify::direntsListed, this,
            [this](const QString &path, bool readonly, const QList<LumvDirent> &) {
                if (path == kRoot)
                    onGetDirentsSuccess(readonly);
            });
    connect(m_notify, &DataManagerNotify::direntsListFailed, this,
            [this](const QString &path, const ApiError &error) {
                if (path == kRoot)
                    onGetDirentsFailed(error);
            });

    setValue(minimum());
    QTimer::singleShot(0, this, &CheckRepoRootDirPermDialog::checkPerm);
}

void CheckRepoRootDirPermDialog::checkPerm()
{
    if (m_answered)
        return;
    QList<LumvDirent> dirents;
    bool readonly = false;
    if (m_dataManager->getDirentsFromCache(m_account, m_repo.id, kRoot, &dirents, &readonly)) {
        onGetDirentsSuccess(readonly);
        return;
    }
    m_dataManager->getDirents(m_account, m_repo.id, kRoot);
}

void CheckRepoRootDirPermDialog::onGetDirentsSuccess(bool readonly)
{
    if (m_answered)
        return;
    m_hasWritePerm = !readonly;
    finish();
}

void CheckRepoRootDirPermDialog::onGetDirentsFailed(const ApiError &error)
{
    if (m_answered)
        return;
    m_hasWritePerm = false;
    // The server refusing the listing is a missing permission; anything
    // else leaves the permission unknown.
    if (error.type() != ApiError::Http || error.httpErrorCode() != 403)
        m_failureText = tr("Unable to check whether you may upload to this library: %1")
                                .arg(error.toString());
    finish();
}

void CheckRepoRootDirPermDialog::finish()
{
    // A shown modal progress dialog runs the event loop in setValue: no
    // other answer may decide the check meanwhile.
    m_answered = true;
    setValue(maximum());
    QProgressDialog::done(Accepted);
}

void CheckRepoRootDirPermDialog::onCanceled()
{
    if (!m_answered)
        reject();
}

void CheckRepoRootDirPermDialog::done(int result)
{
    // Whichever way it ends (an answer, Cancel, Escape), it ends once.
    m_answered = true;
    if (result != Accepted)
        m_hasWritePerm = false;
    QProgressDialog::done(result);
}
