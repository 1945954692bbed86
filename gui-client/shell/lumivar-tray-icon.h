/*
 * LumivarTrayIcon: the client's icon in the notification area.
 *
 * Its picture and tooltip say whether the client is idle (DaemonUp),
 * waiting for the daemon (DaemonDown), has automatic sync switched off
 * (AutoSyncDisabled), moves data (Transfer1 and Transfer2 alternate every
 * 250 ms) or has a problem (Warning: a server not reachable, or new file
 * sync errors). It carries the client's context menu and shows balloon
 * messages from a queue, one at most every 5000 ms, oldest first.
 *
 * The application root makes one over its host and the daemon service; the
 * controller starts it once the daemon is ready:
 *
 *     auto *tray = new LumivarTrayIcon(host, &daemonService);   // hidden, DaemonDown
 *     connect(tray, &LumivarTrayIcon::showMainWindowRequested, ...);
 *     connect(tray, &LumivarTrayIcon::showSettingsRequested, ...);
 *     connect(tray, &LumivarTrayIcon::syncErrorsDialogRequested, ...);
 *     connect(tray, &LumivarTrayIcon::autoSyncChangeRequested, settings, ...);
 *     connect(settings, &SettingsManager::autoSyncChanged,
 *             tray, &LumivarTrayIcon::onAutoSyncChanged);
 *     ...once the daemon is ready:
 *     tray->start();                                     // shown, refreshing
 *     tray->setState(LumivarTrayIcon::DaemonUp);
 *
 * Every 1000 ms the tray refreshes its state (auto sync off, then servers
 * not connected, then the sync-error flag, else idle; nothing while the
 * animation runs), then shows the transfer rates as its tooltip and
 * animates while the daemon reports any, then shows the next queued
 * balloon when its time has come. The rates are the daemon service's
 * (its TransferRates feed, which the tray follows once started, while
 * automatic sync is on): the tray asks nothing itself, and rates the
 * service does not know (a daemon that does not answer) show nothing.
 *
 * A click on a balloon does what that balloon was about: a sync-error
 * balloon asks for the sync-errors list, a "synchronized" balloon shows the
 * item its commit changed in the file manager (changedItemPath,
 * tray-diff-reader.h): the service is asked for the library, then for the
 * commit's changes, and the item shows once both answered.
 * Single, double and middle clicks on the icon ask for the main window.
 * The menu has no help entry: the client has no help site to open.
 *
 * The tray declares its requests as signals: the controller opens the
 * windows and switches auto sync (SettingsManager::setAutoSync, whose
 * autoSyncChanged it connects to onAutoSyncChanged). "&Quit" ends the event loop with status
 * 0. The sync-errors list lowers the sync-error flag when it is shown
 * (setSyncErrorFlag(false)); its model raises it (slotSyncErrorUpdate) and
 * says whether it holds any error (setSyncErrorsListed), which the menu's
 * "Show file sync errors" follows: the client polls its errors once, for
 * the windows, the balloons and the tray alike.
 *
 * Nothing here waits for the daemon: a daemon that is stopped or
 * restarting leaves the icon and its menu answering.
 *
 * Tests set the clock and the balloon display (setClock,
 * setBalloonDisplay) and call the timer slots themselves.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_LUMIVAR_TRAY_ICON_H
#define TV_CLIENT_LUMIVAR_TRAY_ICON_H

#include "tray-message.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class AboutDialog;
class DaemonService;
class QAction;
class QMenu;
class QTimer;
class TrayIconHost;

class LumivarTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    enum TrayState {
        DaemonUp = 0,
        DaemonDown = 1,
        AutoSyncDisabled = 2,
        Transfer1 = 3,
        Transfer2 = 4,
        Warning = 5,
    };

    // `host` and `daemon` must outlive the tray.
    LumivarTrayIcon(TrayIconHost *host, DaemonService *daemon, QObject *parent = nullptr);
    ~LumivarTrayIcon() override;

    // Shows the icon, starts the 1000 ms refresh and follows the daemon
    // service's transfer rates.
    void start();

    // Shows the state's picture and sets the tooltip (the brand when
    // `toolTip` is empty); nothing at all when the state is the current one.
    void setState(int state, const QString &toolTip = QString());
    int state() const { return m_state; }

    // Queues a balloon. The choice of what a click does travels with it.
    void showMessage(const TrayMessage &message);
    void showMessage(const QString &title, const QString &message, const QString &repoId = {},
                     const QString &commitId = {}, const QString &previousCommitId = {},
                     int icon = TrayMessage::Information, bool openErrorsOnClick = false);
    int queuedMessageCount() const { return int(m_messages.size()); }

    // Starts (true) or stops the transfer animation. Starting again while
    // it runs grants another 8 frames.
    void rotate(bool start);
    bool isRotating() const;

    // Records the state and gives its picture.
    QIcon stateIcon(int state);
    // The picture of a resource path, loaded once.
    QIcon getIcon(const QString &path);
    // The resource path of a state's picture.
    static QString stateIconPath(int state);

    void setSyncErrorFlag(bool flag) { m_syncErrorFlag = flag; }
    bool syncErrorFlag() const { return m_syncErrorFlag; }
    // Whether the shared sync-errors list holds any error (off until told).
    bool syncErrorsListed() const { return m_syncErrorsListed; }

    // What shows a balloon (QSystemTrayIcon::showMessage unless set) and
    // what tells the time in milliseconds since the epoch (the system clock
    // unless set); empty functions restore the defaults. For tests.
    using BalloonDisplay = std::function<void(const TrayMessage &message, int displayMs)>;
    void setBalloonDisplay(BalloonDisplay display);
    void setClock(std::function<qint64()> clock);

    // The menu's entries, for the controller's tests and screenshots.
    QAction *showSyncErrorsAction() const { return m_showSyncErrorsAction; }
    QAction *enableAutoSyncAction() const { return m_enableAutoSyncAction; }
    QAction *disableAutoSyncAction() const { return m_disableAutoSyncAction; }
    AboutDialog *aboutDialog() const { return m_aboutDialog.get(); }

signals:
    // Emitted when the user asks for the main window (menu entry, or a
    // single, double or middle click on the icon).
    void showMainWindowRequested();
    // Emitted when the user chooses "Settings".
    void showSettingsRequested();
    // Emitted when the sync-errors list is to be reloaded and shown (menu
    // entry, or a click on a sync-error balloon).
    void syncErrorsDialogRequested();
    // Emitted when the user switches automatic sync on (true) or off.
    void autoSyncChangeRequested(bool enable);

public slots:
    // Follows SettingsManager::autoSyncChanged: DaemonUp when on,
    // AutoSyncDisabled when off, with the brand as tooltip.
    void onAutoSyncChanged(bool autoSync);
    void showSettingsWindow();
    // The sync-errors model read a newer file sync error.
    void slotSyncErrorUpdate();
    // The shared sync-errors list now holds errors (true) or none.
    void setSyncErrorsListed(bool listed);
    void disableAutoSync();
    void enableAutoSync();
    void quitLumivar();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // Runs when the menu is about to show: the auto-sync entry that fits,
    // and "Show file sync errors" enabled only when the sync-errors list
    // holds any (setSyncErrorsListed; the menu asks no daemon).
    void prepareContextMenu();
    void showMainWindow();
    // One frame of the transfer animation (every 250 ms while it runs).
    void rotateTrayIcon();
    // The state from auto sync, servers and sync errors (every 1000 ms).
    void refreshTrayIcon();
    // The transfer rates the daemon service last read as tooltip, and the
    // animation (every 1000 ms).
    void refreshTrayIconToolTip();
    void openLumivarFolder();
    void openLogDirectory();
    void shellExtFix();
    void about();
    // Shows the first queued balloon once 5000 ms have passed since the
    // last one (every 1000 ms).
    void checkTrayIconMessageQueue();
    void onMessageClicked();
    void showSyncErrorsDialog();

public:
    // A balloon click's questions to the daemon are out.
    bool daemonBusy() const { return m_clickLookups > 0; }

private:
    void createActions();
    void createContextMenu();
    void showRates(int up, int down);
    qint64 now() const;

    TrayIconHost *m_host;
    int m_state = DaemonUp;

    QTimer *m_rotateTimer;
    int m_frameIndex = 0;
    int m_framesShown = 0;
    QTimer *m_refreshTimer;
    DaemonService *m_daemon;
    int m_clickLookups = 0;

    QHash<QString, QIcon> m_icons;

    QList<TrayMessage> m_messages;
    qint64 m_nextMessageTime = 0;
    // The balloon shown last, which a click refers to.
    TrayMessage m_shownMessage;

    bool m_syncErrorFlag = false;
    bool m_syncErrorsListed = false;

    std::unique_ptr<AboutDialog> m_aboutDialog;
    std::unique_ptr<QMenu> m_contextMenu;
    QAction *m_showMainWindowAction = nullptr;
    QAction *m_openFolderAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_openLogsAction = nullptr;
    QAction *m_shellExtFixAction = nullptr;
    QAction *m_showSyncErrorsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_enableAutoSyncAction = nullptr;
    QAction *m_disableAutoSyncAction = nullptr;
    QAction *m_quitAction = nullptr;

    BalloonDisplay m_balloonDisplay;
    std::function<qint64()> m_clock;
};

#endif
