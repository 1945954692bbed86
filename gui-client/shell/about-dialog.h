/*
 * AboutDialog: the client's name and version.
 *
 * The tray icon makes one, without parent, the first time the user chooses
 * "&About" and keeps it: later requests show, raise and activate the same
 * window. It is shown modeless; "OK" hides it, and showing it again needs
 * no rebuild. It stays on top of other windows.
 */
#ifndef TV_CLIENT_ABOUT_DIALOG_H
#define TV_CLIENT_ABOUT_DIALOG_H

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // "<h2>BRAND Client VERSION</h2>", as the dialog shows it.
    QString versionText() const { return m_versionText; }

private:
    std::unique_ptr<Ui::AboutDialog> m_ui;
    QString m_versionText;
};

#endif
