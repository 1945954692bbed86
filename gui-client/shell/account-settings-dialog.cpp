/*
 * Lets the user change the server address of one account. OK validates the address, and an
 * unchanged address closes the dialog at once. Otherwise the account manager stores the moved
 * account, then the daemon is asked to move the repositories' server root. The daemon's answer,
 * through onServerHostUpdated, either closes the dialog or shows a warning. While the daemon call
 * is out, setBusy disables input and holds a fresh context object.
 */
#include "account-settings-dialog.h"

#include "account-manager.h"
#include "daemon-libraries.h"
#include "message-boxes.h"
#include "repo-owner.h"
#include "ui_account-settings-dialog.h"

AccountSettingsDialog::AccountSettingsDialog(const Account &account, AccountManager *accounts,
                                             DaemonLibraries *daemon, QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::AccountSettingsDialog>()),
      m_account(account),
      m_accounts(accounts),
      m_daemon(daemon)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Account Settings"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_ui->mServerAddr->setText(m_account.serverUrl.toString());
    m_ui->mUsername->setText(m_account.displayEmail());
    // The e-mail is shown for reference only; just the address can change.
    m_ui->mUsername->setEnabled(false);
    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &AccountSettingsDialog::onSubmitBtnClicked);
}

AccountSettingsDialog::~AccountSettingsDialog() = default;

bool AccountSettingsDialog::validateInput(const QString &address)
{
    if (address.isEmpty()) {
        showWarningBox(tr("Please enter the server address"), this);
        return false;
    }
    if ((!address.startsWith(QLatin1String("http://"))
         && !address.startsWith(QLatin1String("https://")))
        || !QUrl(address, QUrl::StrictMode).isValid()) {
        showWarningBox(tr("%1 is not a valid server address").arg(address), this);
        return false;
    }
    return true;
}

void AccountSettingsDialog::onSubmitBtnClicked()
{
    if (isBusy())
        return;
    const QString address = m_ui->mServerAddr->text().trimmed();
    if (!validateInput(address))
        return;

    // The address is compared with the stored URL's text; equal means nothing to do, so the daemon
    // is not called.
    if (address == m_account.serverUrl.toString()) {
        showInformationBox(tr("Successfully updated current account information"), this);
        accept();
        return;
    }

    Account moved = m_account;
    // The address is parsed tolerantly for storage, after the strict check above.
    moved.serverUrl = QUrl(address, QUrl::TolerantMode);
    // A negative result from replaceAccount counts as failure, and then the daemon is not asked.
    if (m_accounts->replaceAccount(m_account, moved) < 0) {
        showWarningBox(tr("Failed to save account information"), this);
        return;
    }
    // After a failure OK asks the daemon again, from the same old server.
    setBusy(true);
    // The daemon gets both server roots, old and new, derived from the URLs, and m_call travels
    // with the callback.
    m_daemon->updateReposServerHost(
            daemonServerRoot(m_account.serverUrl), daemonServerRoot(moved.serverUrl), m_call,
            [this](const DaemonAnswer &answer) { onServerHostUpdated(answer); });
}

void AccountSettingsDialog::onServerHostUpdated(const DaemonAnswer &answer)
{
    setBusy(false);
    if (!answer.succeeded()) {
        showWarningBox(tr("Failed to save the changes: %1")
                               .arg(answer.error.isEmpty() ? tr("Unknown error") : answer.error),
                       this);
        return;
    }
    showInformationBox(tr("Successfully updated current account information"), this);
    accept();
}

void AccountSettingsDialog::setBusy(bool busy)
{
    if (busy) {
        // A new QObject is made for each call, owned by the dialog; setBusy(false) deletes it.
        m_call = new QObject(this);
        setCursor(Qt::WaitCursor);
    } else {
        // This ends the call's context object; then the fields come back and the address field
        // gets focus.
        delete m_call.data();
        unsetCursor();
    }
    m_ui->mServerAddr->setEnabled(!busy);
    m_ui->mOkBtn->setEnabled(!busy);
    if (!busy)
        m_ui->mServerAddr->setFocus();
}

void AccountSettingsDialog::reject()
{
    // The answer still out is no longer wanted.
    if (isBusy())
        setBusy(false);
    QDialog::reject();
}
