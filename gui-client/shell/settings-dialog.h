/*
 * SettingsDialog: the one window in which the user edits the client's
 * preferences: start-up behaviour, notifications, rate limits, the
 * file-manager extension, the unsync safeguards, certificate checking, the
 * delete-confirmation threshold, the interface language and the proxy.
 *
 * It keeps nothing itself. Every show loads each control from the settings
 * manager, so values edited and then cancelled are gone the next time; OK
 * checks the proxy fields and hands every value back to the manager, which
 * decides what reaches the daemon, the settings store and the registry
 * (and skips daemon values that did not change). OK closes the dialog at
 * once: the daemon's answers come later, and a value it did not take shows
 * as before the next time (a refused proxy with a warning box).
 *
 * The application controller makes one without a parent and keeps it; it
 * is modeless: the tray's and the account view's "Settings" show, raise and
 * activate it, and the delete-confirmation question opens it on its
 * "Advanced" tab:
 *
 *     auto *dialog = new SettingsDialog(settingsManager);
 *     connect(dialog, &SettingsDialog::restartRequested, applet, &LumivarApplet::restartApp);
 *     setAdvancedSettingsOpener([dialog] {
 *         dialog->setCurrentTab(SettingsDialog::AdvancedTab);
 *         dialog->show(); dialog->raise(); dialog->activateWindow();
 *     });
 *
 * Proxy fields that do not pass (an empty host, port 0, an empty user name
 * or password when a password is required) show a warning box over the
 * dialog, keep it open and save nothing, not even the other tabs. A proxy
 * that passes is remembered per type in the settings store (group
 * "SettingsDialog", "http_proxy_host"/"_port", "socks_proxy_host"/"_port"),
 * and offered again when the user switches to that type with the fields
 * empty. A new language is stored at once and used from the next start;
 * the user is asked whether to restart now.
 *
 * Closing through the title bar hides the dialog and saves nothing, like
 * Cancel. GUI thread only.
 */
#ifndef TV_CLIENT_SETTINGS_DIALOG_H
#define TV_CLIENT_SETTINGS_DIALOG_H

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QStringList>

#include <memory>

class SettingsManager;

namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Tab { BasicTab = 0, AdvancedTab = 1, LanguageTab = 2, NetworkTab = 3 };

    // Edits the preferences `settings` keeps (not owned; it must outlive
    // the dialog). Starts on the "Basic" tab.
    explicit SettingsDialog(SettingsManager *settings, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Selects a tab (Tab); it stays selected across shows.
    void setCurrentTab(int index);

    // The proxy fields' check of OK: true for no proxy and the system proxy,
    // and for HTTP and SOCKS fields that pass, which are then remembered.
    // A failure shows its warning box over the dialog.
    bool validateProxyFields();
    // Hands the proxy of the fields to the settings manager when it differs
    // from the current choice; true when it did. A choice the daemon does
    // not take shows a warning box once it answered.
    bool updateProxySettings();

signals:
    // Emitted when the user changed the language and wants to restart now
    // to apply it; the controller restarts the program.
    void restartRequested();

public slots:
    // Saves every control through the settings manager, then the language
    // (asking about the restart when it changed).
    void updateSettings();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onOkBtnClicked();
    void proxyRequirePasswordChanged(int state);
    void showHideControlsBasedOnCurrentProxyType(int index);

private:
    void loadSettings();
    // The language index the combo box shows for the stored choice: one the
    // table does not have shows the system language, which is what loads.
    int shownPreferredLanguage() const;

    std::unique_ptr<Ui::SettingsDialog> m_ui;
    SettingsManager *m_settings;
};

// The language combo's entries for `locales` (the system locale first):
// "LANGUAGE - COUNTRY" in English, with "Simplified" for China and
// "Traditional" for Taiwan, and "-- System --" for the first.
QStringList getLanguageList(const QList<QLocale> &locales);

#endif
