/*
 * AccountSettingsDialog: changes the server address of one signed-in
 * account, for a server that moved. The user name is shown, not editable.
 *
 * On OK the account is rewritten in the account store
 * (AccountManager::replaceAccount) and the daemon moves every library
 * synced from the old server to the new address
 * (DaemonAccess::updateReposServerHost, with both servers as their roots:
 * scheme, host, port and "/"). The address must start with "http://" or
 * "https://".
 *
 *     AccountSettingsDialog dialog(account, accounts, &daemon, mainWindow);
 *     dialog.exec();    // Accepted: stored, or nothing to change
 *
 * Warnings and the closing information are the client's message boxes
 * (message-boxes.h) over the dialog; a failure keeps the dialog open. GUI thread only; the
 * daemon call blocks until the daemon answers.
 */
#ifndef TV_CLIENT_ACCOUNT_SETTINGS_DIALOG_H
#define TV_CLIENT_ACCOUNT_SETTINGS_DIALOG_H

#include "account.h"

#include <QDialog>

#include <memory>

class AccountManager;
class DaemonAccess;

namespace Ui {
class AccountSettingsDialog;
}

class AccountSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The store and the daemon must outlive the dialog.
    AccountSettingsDialog(const Account &account, AccountManager *accounts, DaemonAccess *daemon,
                          QWidget *parent = nullptr);
    ~AccountSettingsDialog() override;

private slots:
    void onSubmitBtnClicked();

private:
    bool validateInput(const QString &address);

    std::unique_ptr<Ui::AccountSettingsDialog> m_ui;
    Account m_account;
    AccountManager *m_accounts;
    DaemonAccess *m_daemon;
};

#endif
