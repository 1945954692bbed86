/*
 * SharedLinkDialog: the public share link of a library file or folder,
 * shown and copied; when the entry has none yet, the user sets an optional
 * password and a number of days until it expires and makes one.
 *
 *     // The library's account; the link may be empty.
 *     auto *dialog = new SharedLinkDialog(account, link, repoId, encodedPath);
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();
 *
 * With a link it shows the link, "Direct Download" (the link with "dl=1",
 * joined with "&" when the link has a query already) and "Copy to
 * clipboard". Without one it shows the password, expiry and "Generate
 * link"; each click asks the server for a link (CreateSharedLinkRequest;
 * `path` percent-encoded as GetSharedLinkRequest::path gives it) and shows
 * the new one (an invalid account makes none). An expiry must be a whole number of days from 1 on:
 * one in the past (0 or fewer) is refused with a box and nothing is sent. A refused request is
 * shown in a box with the server's message, and the fields keep what was typed. A top-level window
 * that stays on top. GUI thread.
 */
#ifndef TV_CLIENT_SHARED_LINK_DIALOG_H
#define TV_CLIENT_SHARED_LINK_DIALOG_H

#include "account.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SharedLinkDialog : public QDialog
{
    Q_OBJECT

public:
    // `account`: the one whose library it is, which makes new links.
    SharedLinkDialog(const Account &account, const QString &link, const QString &repoId,
                     const QString &path, QWidget *parent = nullptr);

    // The link as shown now (with "dl=1" while "Direct Download" is ticked).
    QString shownLink() const;
    const QString &link() const { return m_link; }

    // `link` with the direct-download suffix.
    static QString directDownloadLink(const QString &link);

public slots:
    void onCopyText();
    void slotGenSharedLink();

private slots:
    void onDownloadStateChanged(int state);
    void onCreateSharedLinkSuccess(const QString &link);
    // `reason`: the server's message for a refusal (400), else the error's text.
    void onCreateSharedLinkFailed(const QString &reason);
    void slotShowPasswordCheckBoxClicked(int state);

private:
    Account m_account;
    QString m_link;
    QString m_repoId;
    QString m_path;
    QLineEdit *m_linkEdit;
    QLineEdit *m_passwordEdit;
    QLineEdit *m_expireDaysEdit;
    QCheckBox *m_showPassword;
    QCheckBox *m_directDownload;
    QPushButton *m_generateButton;
};

#endif
