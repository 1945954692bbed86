/*
 * SslConfirmDialog: asks whether to go on with a server whose certificate
 * is not trusted and differs from the one the user accepted for it before.
 * It shows the server's host and the MD5 fingerprints of the new and (when
 * there is one) the previous certificate, and offers to remember the
 * choice.
 *
 *     SslConfirmDialog dialog(url, current, previous, mainWindow);
 *     if (dialog.exec() == QDialog::Accepted) {
 *         ... go on; when dialog.rememberChoice(): trust `current` from now on
 *     }
 *
 * Accepted for "Yes"; Rejected for "No" or a closed window. What is done
 * with the answer is the caller's (execCertificateChangeDialog in
 * sign-in-prompts.h maps it to UserPrompts::CertificateChange). GUI thread
 * only.
 */
#ifndef TV_CLIENT_SSL_CONFIRM_DIALOG_H
#define TV_CLIENT_SSL_CONFIRM_DIALOG_H

#include <QDialog>
#include <QSslCertificate>
#include <QUrl>

#include <memory>

namespace Ui {
class SslConfirmDialog;
}

class SslConfirmDialog : public QDialog
{
    Q_OBJECT

public:
    SslConfirmDialog(const QUrl &url, const QSslCertificate &current,
                     const QSslCertificate &previous, QWidget *parent = nullptr);
    ~SslConfirmDialog() override;

    // "Remember my choice" is ticked.
    bool rememberChoice() const;
    // The question as shown.
    QString hintText() const;

private:
    std::unique_ptr<Ui::SslConfirmDialog> m_ui;
    QUrl m_url;
};

#endif
