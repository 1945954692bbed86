/*
 * LumivarApplet: the client's application controller.
 *
 * clientMain builds exactly one over the client's services
 * (client-services.h), calls start and runs the event loop. The controller
 * decides when: it prepares the folders (with the first-run dialog when
 * needed), opens the log, establishes the device id, opens the stores and
 * starts the daemon; once the daemon answers it connects to it and brings
 * up the services, the main window (made by the services' builder), the
 * sign-in, the URL scheme and the single-instance service.
 *
 *     ClientServices services;
 *     LumivarApplet applet(services); // registers itself (below)
 *     applet.start();
 *     if (applet.isExiting())         // a fatal error during the start
 *         return 1;
 *     return app.exec();              // 0, or 1 after a fatal error
 *
 * Start, in this order: style sheets; folders (Configurator); the log
 * ("applet.log"); the device id; the account store, the certificate store (then trusted through
 * CertificateTrust), the data manager; $CRASH_RPT_PATH; "system-proxy.txt"
 * for the daemon; the file-cache store; the daemon.
 *
 * When the daemon first answers (onDaemonStarted): the daemon service
 * connects (on its own thread; fatal when it cannot); half a second after
 * the connection (a timer: the GUI thread keeps answering meanwhile) the settings are loaded from
 * the daemon (SettingsManager::loadSettings), and once they are in: the services (network status,
 * cached-file clean-up, avatars, thumbnails, server status as the exchange's hook, server logos,
 * account information, the single-instance service); every account's server information; the main
 * window; the sign-in (a preconfigured account, else the sign-in dialog on
 * the first run or without accounts, else the most recent account); the
 * main window shown; the URL scheme registered; the daemon told the device
 * name and id and the preconfigured block size (asked and answered through
 * the service, nothing waits); the file-manager extension's service. The
 * tray icon (one of the services) is started after the main window, then
 * the store of sync errors is opened and the notification poller, which
 * writes to it, started; the poller's balloons and delete questions go to the
 * tray (TrayNotificationPresenter). On the first run, 3 s later, a
 * signed-in user is offered the account's default library
 * (InitVirtualDriveDialog, modeless: closed while at work it is only
 * hidden and comes back when the download ends; it goes once closed at its
 * end). One second after the start the libraries that
 * have no "server-url" get their account's server (through the service;
 * tried again every second while the daemon does not list them). A
 * restarted daemon is the daemon service's business alone: it connects
 * anew and its users go on.
 *
 * Fatal errors: exitWithError shows one warning box (only the first one)
 * and ends the client with status 1: during start, start returns and main
 * ends; later, the event loop ends with 1.
 *
 * The constructor registers the controller as the client's
 * ApplicationContext, and with the message boxes the opener of its
 * settings dialog (its main window once there is one), each through a
 * scoped registration (scoped-registration.h); the dialog itself is made
 * when it is first shown. The controller owns the main window, the
 * settings dialog and the default-library offer. When the application is
 * about to quit the extension's library cache stops asking the daemon, so
 * that nothing the extension asked holds the exit, the watcher of cached
 * copies stops (AutoUpdateManager::systemShutDown), and the uploads' folder
 * walks and the library tree's copies of dropped files give up
 * (DataManager::stopUploadWalks, RepoTreeView::stopFileCopies), so that
 * the application's wait for Qt's global pool holds nothing either. The
 * destructor first stops the extension's service and closes the
 * default-library offer, then deletes its windows; its registrations go
 * with it, the application context last; the services go after it.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_LUMIVAR_APPLET_H
#define TV_CLIENT_LUMIVAR_APPLET_H

#include "application-context.h"
#include "main-window.h"
#include "scoped-registration.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class ClientServices;
class SettingsDialog;

class LumivarApplet : public QObject, public ApplicationContext
{
    Q_OBJECT

public:
    // `services` must outlive the controller.
    explicit LumivarApplet(ClientServices &services);
    ~LumivarApplet() override;

    // The start-up up to the daemon's start (above). Returns early after a
    // fatal error (isExiting() is then true).
    void start();

    ClientServices &services() const { return m_services; }
    // Null until the daemon first answered.
    MainWindow *mainWindow() const { return m_mainWindow; }
    // The settings dialog, made (without a parent, its restart request
    // connected to restartApp) the first time it is asked for.
    SettingsDialog *settingsDialog();
    // Shows, raises and activates the settings dialog on `tab`
    // (SettingsDialog::Tab), or on the tab it had when `tab` is -1.
    void showSettingsDialog(int tab = -1);
    // True after a fatal error, a restart, or once the application is
    // about to quit.
    bool isExiting() const { return m_exiting || m_aboutToQuit; }

    // ApplicationContext.
    QString uniqueClientId() override { return getUniqueClientId(); }
    QString dataDir() override;
    bool inExit() override { return isExiting(); }
    // The client's one fatal exit (above).
    void exitWithError(const QString &message) override;

    // The device id (device-id.h), read once and kept; empty after a
    // fatal error.
    QString getUniqueClientId();

    // Starts the program again with the same arguments (and "--delay", so
    // the new process counts running clients only once this one is gone),
    // then quits with status 0. Nothing after a fatal error, and nothing a
    // second time.
    void restartApp();
    // What starts the new process: QProcess::startDetached unless set
    // (tests record the call instead).
    using ProgramStarter
            = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setProgramStarter(ProgramStarter starter) { m_programStarter = std::move(starter); }

    // The preconfiguration lookup (preconfiguration.h).
    QVariant readPreconfiguredValue(const QString &name,
                                    const QVariant &defaultValue = QVariant()) const;
    QString readPreconfiguredString(const QString &name,
                                    const QString &defaultValue = QString()) const;

    // Applies "qt.css", "qt-custom.css" and "qt-win.css" in this order,
    // each from the program's folder when it is there, else from the
    // resources.
    void loadStyleSheets();
    // Appends the file to the style-sheet text and applies it all: false
    // when it is missing or unreadable.
    bool loadStyleSheetFile(const QString &path);
    QString styleSheetText() const { return m_styleSheet; }

    // Opens "applet.log" (fatal when it cannot), routes Qt's messages into
    // it (debug messages too when $LUMIVAR_CLIENT_DEBUG is set, not empty,
    // not "false" and not "0") and starts the hourly rotation.
    void initLog();

    // The folder the style sheets are looked for in (the program's folder
    // unless set; tests use their own).
    void setStyleSheetFolder(const QString &folder) { m_styleSheetFolder = folder; }

public slots:
    void onDaemonStarted();
    void checkInitVDrive();
    void updateReposPropertyForHttpSync();
    void onAboutToQuit();
    void logRotate();

private:
    // The daemon service connected: the rest of the start, a moment later.
    void onDaemonConnected();
    // Loads the settings, then startServices.
    void startAfterConnect();
    // The rest of the daemon-ready start, once the settings are in.
    void startServices();
    void signIn();
    void tellDaemonAboutDevice();

    ClientServices &m_services;
    // Taken back after everything else of the controller went.
    ScopedRegistration<ApplicationContext *> m_contextRegistration;
    ScopedRegistration<std::function<void()>> m_settingsOpenerRegistration;
    QPointer<MainWindow> m_mainWindow;
    // The parent of boxes shown without one, from the main window's making.
    std::optional<ScopedRegistration<QWidget *>> m_boxParentRegistration;
    QPointer<QDialog> m_initVDriveDialog;
    std::unique_ptr<SettingsDialog> m_settingsDialog;

    bool m_exiting = false;
    bool m_aboutToQuit = false;
    bool m_inStart = false;
    bool m_extensionStarted = false;
    QString m_styleSheet;
    QString m_styleSheetFolder;
    ProgramStarter m_programStarter;
    QTimer m_logRotateTimer;
    QString m_clientId;
};

#endif
