/*
 * Asks for an encrypted library's password and has the server check it. OK sends a
 * SetRepoPasswordRequest, kept alive by keepWhileRunning: its success accepts the dialog, and its
 * failure shows an error and re-enables the controls. m_request tracks the request in flight, so a
 * new OK, or any ending other than acceptance, can drop it.
 */
#include "set-repo-password-dialog.h"

#include "message-boxes.h"
#include "repo-setup-requests.h"
#include "request-lifetime.h"
#include "ui_set-repo-password-dialog.h"

SetRepoPasswordDialog::SetRepoPasswordDialog(const Account &account, const ServerRepo &repo,
                                             QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::SetRepoPasswordDialog>()),
      m_repo(repo),
      m_account(account)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Please provide the library password"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_ui->mHint->setText(
            tr("Provide the password for library %1")
                    .arg(QStringLiteral("<b>%1</b>").arg(m_repo.name.toHtmlEscaped())));
    m_ui->mErrorText->clear();
    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &SetRepoPasswordDialog::onOkBtnClicked);
}

SetRepoPasswordDialog::~SetRepoPasswordDialog() = default;

void SetRepoPasswordDialog::setControlsEnabled(bool enabled)
{
    m_ui->mOkBtn->setEnabled(enabled);
    m_ui->mCancelBtn->setEnabled(enabled);
    m_ui->mPassword->setEnabled(enabled);
}

void SetRepoPasswordDialog::onOkBtnClicked()
{
    m_ui->mErrorText->clear();
    m_password = m_ui->mPassword->text().trimmed();
    if (m_password.isEmpty()) {
        showWarningBox(tr("Please enter the password"), this);
        return;
    }
    // Buttons and field stay disabled while the request runs; requestFailed turns them back on.
    setControlsEnabled(false);

    // An earlier request still tracked by the QPointer is scheduled for deletion before the new
    // one replaces it.
    if (m_request)
        m_request->deleteLater();
    auto *request
            = keepWhileRunning(new SetRepoPasswordRequest(m_account, m_repo.id, m_password), this);
    m_request = request;
    connect(request, &SetRepoPasswordRequest::success, this, &QDialog::accept);
    connect(request, &SetRepoPasswordRequest::failed, this, &SetRepoPasswordDialog::requestFailed);
    request->send();
}

void SetRepoPasswordDialog::requestFailed(const ApiError &error)
{
    // Only an HTTP 400 counts as a wrong password; any other error type or code shows the generic
    // text.
    const bool wrongPassword = error.type() == ApiError::Http && error.httpErrorCode() == 400;
    m_ui->mErrorText->setText(wrongPassword ? tr("Incorrect password") : tr("Unknown error"));
    setControlsEnabled(true);
}

void SetRepoPasswordDialog::done(int result)
{
    // Disconnecting first keeps a late success from calling accept on a dialog that has already
    // ended.
    if (result != QDialog::Accepted && m_request) {
        disconnect(m_request, nullptr, this, nullptr);
        m_request->deleteLater();
        m_request = nullptr;
    }
    QDialog::done(result);
}
