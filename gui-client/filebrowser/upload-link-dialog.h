/*
 * UploadLinkDialog: a folder's upload link (through which others upload
 * files into it without an account), in a read-only field with "Copy to
 * clipboard" and "OK".
 *
 *     auto *dialog = new UploadLinkDialog(link);
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();
 *
 * A top-level window that stays on top. GUI thread.
 */
#ifndef TV_CLIENT_UPLOAD_LINK_DIALOG_H
#define TV_CLIENT_UPLOAD_LINK_DIALOG_H

#include <QDialog>
#include <QString>

class QLineEdit;

class UploadLinkDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UploadLinkDialog(const QString &link, QWidget *parent = nullptr);

    QLineEdit *linkEdit() const { return m_linkEdit; }

public slots:
    void onCopyText();

private:
    QString m_link;
    QLineEdit *m_linkEdit;
};

#endif
