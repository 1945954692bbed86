/*
 * TwoFactorDialog: asks for the one-time token of two-factor
 * authentication, and whether the server is to remember this device so
 * that later sign-ins skip the token.
 *
 * The sign-in dialog runs it, without parent, when the server answers a
 * password sign-in with "X-LUMIVAR-OTP: required", and signs in again with
 * what it returns:
 *
 *     TwoFactorDialog dialog;
 *     if (dialog.exec() == QDialog::Accepted)
 *         retry(dialog.token(), dialog.rememberDevice());
 *
 * Accepted only with a token (never an empty one); Rejected on "Cancel" or
 * when the window is closed. The dialog sends nothing itself.
 */
#ifndef TV_CLIENT_TWO_FACTOR_DIALOG_H
#define TV_CLIENT_TWO_FACTOR_DIALOG_H

#include <QDialog>

#include <memory>

namespace Ui {
class TwoFactorDialog;
}

class TwoFactorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TwoFactorDialog(QWidget *parent = nullptr);
    ~TwoFactorDialog() override;

    // The token as typed (not trimmed: blanks are the user's to send).
    QString token() const;
    bool rememberDevice() const;

private slots:
    void doSubmit();

private:
    std::unique_ptr<Ui::TwoFactorDialog> m_ui;
};

#endif
