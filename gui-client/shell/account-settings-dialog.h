/*
 * AccountSettingsDialog: changes the server address of one signed-in
 * account, for a server that moved. The user name is shown, not editable.
 *
 * On OK the account is rewritten in the account store
 * (AccountManager::replaceAccount) and the daemon is asked to move every
 * library synced from the old server to the new address
 * (DaemonLibraries::updateReposServerHost, with both servers as their
 * roots: scheme, host, port and "/"). The address must start with
 * "http://" or "https://".
 *
 *     AccountSettingsDialog dialog(account, accounts, daemon.libraries(), mainWindow);
 *     dialog.exec();    // Accepted: stored, or nothing to change
 *
 * While the daemon has not answered the dialog is busy: the address and OK
 * are disabled and the wait cursor shows over it, but the window answers
 * and Cancel closes it (the account change stays; the daemon's late answer
 * is dropped). The daemon's success shows the closing information and
 * accepts; its failure, or no answer in time, shows "Failed to save the
 * changes: ..." with its reason, and the dialog is usable again.
 *
 * Warnings and the closing information are the client's message boxes
 * (message-boxes.h) over the dialog. GUI thread only.
 */
#ifndef TV_CLIENT_ACCOUNT_SETTINGS_DIALOG_H
#define TV_CLIENT_ACCOUNT_SETTINGS_DIALOG_H

#include "account.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class AccountManager;
class DaemonLibraries;
struct DaemonAnswer;

namespace Ui {
class AccountSettingsDialog;
}

class AccountSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The store and the daemon must outlive the dialog.
    AccountSettingsDialog(const Account &account, AccountManager *accounts, DaemonLibraries *daemon,
                          QWidget *parent = nullptr);
    ~AccountSettingsDialog() override;

    // Waiting for the daemon's answer.
    bool isBusy() const { return m_call != nullptr; }

public slots:
    void reject() override;

private slots:
    void onSubmitBtnClicked();

private:
    bool validateInput(const QString &address);
    void setBusy(bool busy);
    void onServerHostUpdated(const DaemonAnswer &answer);

    std::unique_ptr<Ui::AccountSettingsDialog> m_ui;
    Account m_account;
    AccountManager *m_accounts;
    DaemonLibraries *m_daemon;
    // The context of the call out; deleted to drop its answer.
    QPointer<QObject> m_call;
};

#endif
