/*
 * LumivarLinkDialog: the internal link of a library file or folder (the
 * server's link that only signed-in users can follow) and its desktop
 * access link (a link of the client's own URL scheme that opens the entry
 * in this client), each in a read-only field with a button that copies it.
 *
 *     auto *dialog = new LumivarLinkDialog(smartLink, protocolLink);
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();
 *
 * The copy buttons copy the links as given, whatever part of a field the
 * user selected. "OK" closes. A top-level window. GUI thread.
 */
#ifndef TV_CLIENT_LUMIVAR_LINK_DIALOG_H
#define TV_CLIENT_LUMIVAR_LINK_DIALOG_H

#include <QDialog>
#include <QString>

class QLineEdit;

class LumivarLinkDialog : public QDialog
{
    Q_OBJECT

public:
    LumivarLinkDialog(const QString &webLink, const QString &protocolLink,
                      QWidget *parent = nullptr);

    QLineEdit *webLinkEdit() const { return m_webEdit; }
    QLineEdit *protocolLinkEdit() const { return m_protocolEdit; }

private slots:
    void onCopyWebText();
    void onCopyProtocolText();

private:
    QString m_webLink;
    QString m_protocolLink;
    QLineEdit *m_webEdit;
    QLineEdit *m_protocolEdit;
};

#endif
