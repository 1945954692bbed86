/*
 * Runs the client's tray icon, which switches pictures by daemon and sync state, animates while
 * data moves, shows the transfer rates in its tooltip and shows balloons one at a time. A
 * one-second refresh timer drives the state, the tooltip and the balloon queue, and a 250 ms timer
 * plays the transfer animation. Menu items and clicks become signals or calls on the host, while
 * rates, libraries and diffs come from the daemon service. The host must outlive the icon.
 */
#include "lumivar-tray-icon.h"

#include "about-dialog.h"
#include "activity-requests.h"
#include "brand.h"
#include "daemon-service.h"
#include "local-repo.h"
#include "message-boxes.h"
#include "paths.h"
#include "text-helpers.h"
#include "tray-diff-reader.h"
#include "tray-icon-host.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

namespace {

// The refresh tick, in milliseconds.
const int kRefreshInterval = 1000;
const int kRotateInterval = 250;
// Frames shown after the last transfer report: 2 seconds of animation.
const int kRotateFrames = 8;
// How long a balloon stays, and the least time between two.
const int kMessageInterval = 5000;

const char kShellExtFixProgram[] = "shellext-fix";

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

LumivarTrayIcon::LumivarTrayIcon(TrayIconHost *host, DaemonService *daemon, QObject *parent)
    : QSystemTrayIcon(parent),
      m_host(host),
      m_rotateTimer(new QTimer(this)),
      m_refreshTimer(new QTimer(this)),
      m_daemon(daemon)
{
    // The icon starts in the daemon-down state and stays hidden until start().
    setState(DaemonDown);

    connect(m_rotateTimer, &QTimer::timeout, this, &LumivarTrayIcon::rotateTrayIcon);
    connect(m_refreshTimer, &QTimer::timeout, this, &LumivarTrayIcon::refreshTrayIcon);
    // Each second, one tick updates the icon state, the tooltip rates and the balloon queue.
    connect(m_refreshTimer, &QTimer::timeout, this, &LumivarTrayIcon::refreshTrayIconToolTip);
    connect(m_refreshTimer, &QTimer::timeout, this, &LumivarTrayIcon::checkTrayIconMessageQueue);

    createActions();
    createContextMenu();

    connect(this, &QSystemTrayIcon::activated, this, &LumivarTrayIcon::onActivated);
    connect(this, &QSystemTrayIcon::messageClicked, this, &LumivarTrayIcon::onMessageClicked);

    hide();
}

LumivarTrayIcon::~LumivarTrayIcon() = default;

void LumivarTrayIcon::createActions()
{
    const QString brand = getBrand();

    m_showMainWindowAction = new QAction(tr("Show main window"), this);
    connect(m_showMainWindowAction, &QAction::triggered, this, &LumivarTrayIcon::showMainWindow);

    m_openFolderAction = new QAction(tr("Open %1 &folder").arg(brand), this);
    m_openFolderAction->setStatusTip(tr("open %1 folder").arg(brand));
    connect(m_openFolderAction, &QAction::triggered, this, &LumivarTrayIcon::openLumivarFolder);

    m_settingsAction = new QAction(tr("Settings"), this);
    connect(m_settingsAction, &QAction::triggered, this, &LumivarTrayIcon::showSettingsWindow);

    m_openLogsAction = new QAction(tr("Open &logs folder"), this);
    m_openLogsAction->setStatusTip(tr("open %1 log folder").arg(brand));
    connect(m_openLogsAction, &QAction::triggered, this, &LumivarTrayIcon::openLogDirectory);

    m_shellExtFixAction = new QAction(tr("Repair explorer extension"), this);
    connect(m_shellExtFixAction, &QAction::triggered, this, &LumivarTrayIcon::shellExtFix);

    m_showSyncErrorsAction = new QAction(tr("Show file sync errors"), this);
    m_showSyncErrorsAction->setStatusTip(tr("Show file sync errors"));
    connect(m_showSyncErrorsAction, &QAction::triggered, this,
            &LumivarTrayIcon::showSyncErrorsDialog);

    m_aboutAction = new QAction(tr("&About"), this);
    m_aboutAction->setStatusTip(tr("Show the application's About box"));
    connect(m_aboutAction, &QAction::triggered, this, &LumivarTrayIcon::about);

    m_enableAutoSyncAction = new QAction(tr("Enable auto sync"), this);
    connect(m_enableAutoSyncAction, &QAction::triggered, this, &LumivarTrayIcon::enableAutoSync);

    m_disableAutoSyncAction = new QAction(tr("Disable auto sync"), this);
    connect(m_disableAutoSyncAction, &QAction::triggered, this, &LumivarTrayIcon::disableAutoSync);

    m_quitAction = new QAction(tr("&Quit"), this);
    connect(m_quitAction, &QAction::triggered, this, &LumivarTrayIcon::quitLumivar);
}

void LumivarTrayIcon::createContextMenu()
{
    // The menu has no parent, so the unique_ptr owns it; setContextMenu does not take ownership.
    m_contextMenu = std::make_unique<QMenu>();
    m_contextMenu->addAction(m_showMainWindowAction);
    m_contextMenu->addAction(m_openFolderAction);
    m_contextMenu->addAction(m_settingsAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_openLogsAction);
    m_contextMenu->addAction(m_shellExtFixAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_showSyncErrorsAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_aboutAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_enableAutoSyncAction);
    m_contextMenu->addAction(m_disableAutoSyncAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_quitAction);

    connect(m_contextMenu.get(), &QMenu::aboutToShow, this, &LumivarTrayIcon::prepareContextMenu);
    setContextMenu(m_contextMenu.get());
}

void LumivarTrayIcon::start()
{
    show();
    m_refreshTimer->start(kRefreshInterval);
    // The rates are read while they are shown: with automatic sync on.
    m_daemon->follow(DaemonService::Feed::TransferRates, this, kRefreshInterval,
                     [this] { return m_host->autoSync(); });
}

void LumivarTrayIcon::setState(int state, const QString &toolTip)
{
    // A repeat of the current state changes neither the icon nor the tooltip, even when a new
    // tooltip is passed. An empty tooltip shows the brand.
    if (state == m_state)
        return;
    setIcon(stateIcon(state));
    setToolTip(toolTip.isEmpty() ? getBrand() : toolTip);
}

QString LumivarTrayIcon::stateIconPath(int state)
{
    switch (state) {
    case DaemonUp:
        return QStringLiteral(":/images/tray/daemon_up.png");
    case DaemonDown:
        return QStringLiteral(":/images/tray/daemon_down.png");
    case AutoSyncDisabled:
        return QStringLiteral(":/images/tray/auto_sync_disabled.png");
    case Transfer1:
        return QStringLiteral(":/images/tray/transfer_1.png");
    case Transfer2:
        return QStringLiteral(":/images/tray/transfer_2.png");
    case Warning:
    // Any unknown state shows the warning picture.
    default:
        return QStringLiteral(":/images/tray/warning.png");
    }
}

QIcon LumivarTrayIcon::stateIcon(int state)
{
    // Recording the state here covers animation frames too, so after an animation, setState to
    // DaemonUp is not skipped as a repeat.
    m_state = state;
    return getIcon(stateIconPath(state));
}

QIcon LumivarTrayIcon::getIcon(const QString &path)
{
    // Icons are cached by path, so each file is loaded once.
    auto found = m_icons.constFind(path);
    if (found != m_icons.constEnd())
        return *found;
    QIcon icon(path);
    // The picture drawn at twice the size, for panels that scale.
    const QString doubled
            = QString(path).insert(path.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
    if (QFile::exists(doubled))
        icon.addFile(doubled);
    m_icons.insert(path, icon);
    return icon;
}

void LumivarTrayIcon::showMessage(const TrayMessage &message)
{
    // Messages are only queued here; checkTrayIconMessageQueue shows them.
    m_messages.append(message);
}

void LumivarTrayIcon::showMessage(const QString &title, const QString &message,
                                  const QString &repoId, const QString &commitId,
                                  const QString &previousCommitId, int icon, bool openErrorsOnClick)
{
    showMessage(TrayMessage{title, message, icon, repoId, commitId, previousCommitId,
                            openErrorsOnClick});
}

void LumivarTrayIcon::rotate(bool start)
{
    if (!start) {
        m_rotateTimer->stop();
        return;
    }
    // Each transfer report restarts the count of 8 frames. The frame index restarts only when the
    // animation was idle, so the frames keep alternating.
    m_framesShown = 0;
    if (!m_rotateTimer->isActive()) {
        m_frameIndex = 0;
        m_rotateTimer->start(kRotateInterval);
    }
}

bool LumivarTrayIcon::isRotating() const
{
    return m_rotateTimer->isActive();
}

void LumivarTrayIcon::setBalloonDisplay(BalloonDisplay display)
{
    m_balloonDisplay = std::move(display);
}

void LumivarTrayIcon::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 LumivarTrayIcon::now() const
{
    // An injected clock replaces the wall clock for the balloon spacing.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void LumivarTrayIcon::onAutoSyncChanged(bool autoSync)
{
    setState(autoSync ? DaemonUp : AutoSyncDisabled);
}

void LumivarTrayIcon::showSettingsWindow()
{
    emit showSettingsRequested();
}

void LumivarTrayIcon::slotSyncErrorUpdate()
{
    setSyncErrorFlag(true);
}

void LumivarTrayIcon::disableAutoSync()
{
    emit autoSyncChangeRequested(false);
}

void LumivarTrayIcon::enableAutoSync()
{
    emit autoSyncChangeRequested(true);
}

void LumivarTrayIcon::quitLumivar()
{
    QCoreApplication::exit(0);
}

void LumivarTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        showMainWindow();
        break;
    // The context-menu click lands here, and the system shows the menu itself.
    default:
        // The context-menu click: the system shows the menu itself.
        break;
    }
}

void LumivarTrayIcon::prepareContextMenu()
{
    const bool autoSync = m_host->autoSync();
    // Exactly one of the two auto-sync items is visible, chosen by the current setting.
    m_enableAutoSyncAction->setVisible(!autoSync);
    m_disableAutoSyncAction->setVisible(autoSync);
    m_showSyncErrorsAction->setEnabled(m_syncErrorsListed);
}

void LumivarTrayIcon::setSyncErrorsListed(bool listed)
{
    m_syncErrorsListed = listed;
    m_showSyncErrorsAction->setEnabled(listed);
}

void LumivarTrayIcon::showMainWindow()
{
    emit showMainWindowRequested();
}

void LumivarTrayIcon::rotateTrayIcon()
{
    const bool autoSync = m_host->autoSync();
    // Frames alternate between the two transfer pictures. The animation stops once 8 frames have
    // shown, or at once when auto sync is off.
    if (m_framesShown < kRotateFrames && autoSync) {
        // Only the picture changes; the tooltip keeps the rates.
        setIcon(stateIcon(m_frameIndex % 2 == 0 ? Transfer1 : Transfer2));
        ++m_frameIndex;
        ++m_framesShown;
        return;
    }
    m_rotateTimer->stop();
    setState(autoSync ? DaemonUp : AutoSyncDisabled);
}

void LumivarTrayIcon::refreshTrayIcon()
{
    // The animation owns the icon while it runs.
    if (m_rotateTimer->isActive())
        return;
    // Order of precedence: auto sync off, then unconnected servers, then sync errors, then normal.
    if (!m_host->autoSync())
        setState(AutoSyncDisabled, tr("auto sync is disabled"));
    else if (!m_host->allServersConnected())
        setState(Warning, tr("some servers not connected"));
    else if (m_syncErrorFlag)
        setState(Warning, tr("have some sync error"));
    else
        setState(DaemonUp);
}

void LumivarTrayIcon::refreshTrayIconToolTip()
{
    if (!m_host->autoSync())
        return;
    const DaemonService::Rates rates = m_daemon->transferRates();
    if (rates.known)
        showRates(rates.upload, rates.download);
}

void LumivarTrayIcon::showRates(int up, int down)
{
    // When both rates are below 1, the tooltip stays as it was and no animation starts.
    if (up < 1 && down < 1)
        return;

    QString text;
    // For example, up 0 and down 2048 give only the "Downloading" line, with 2048 in readable
    // form.
    if (up >= 1 && down >= 1)
        text = QStringLiteral("%1 %2/s, %3 %4/s\n")
                       .arg(tr("Uploading"), readableFileSize(up), tr("Downloading"),
                            readableFileSize(down));
    else if (down >= 1)
        text = QStringLiteral("%1 %2/s\n").arg(tr("Downloading"), readableFileSize(down));
    else
        text = QStringLiteral("%1 %2/s\n").arg(tr("Uploading"), readableFileSize(up));
    setToolTip(text);
    rotate(true);
}

void LumivarTrayIcon::openLumivarFolder()
{
    // The folder the user chose at first run holds the data folder.
    m_host->openUrl(QUrl::fromLocalFile(QFileInfo(m_host->dataDir()).absolutePath()));
}

void LumivarTrayIcon::openLogDirectory()
{
    m_host->openUrl(QUrl::fromLocalFile(pathJoin(m_host->configDir(), QStringLiteral("logs"))));
}

void LumivarTrayIcon::shellExtFix()
{
    const QString program
            = pathJoin(QCoreApplication::applicationDirPath(), QLatin1String(kShellExtFixProgram));
    const QString logPath
            = pathJoin(QDir(pathJoin(m_host->configDir(), QStringLiteral("logs"))).absolutePath(),
                       QStringLiteral("shellext-fix.log"));
    qWarning("will exec shellext fix command is: %s, the log path is: %s",
             quoted(program).toUtf8().constData(), logPath.toUtf8().constData());
    // The program path goes to exec as it is; only the parameter line is
    // split like a command line, so the log path is quoted there.
    if (m_host->runElevated(program, quoted(logPath)) == 0) {
        showWarningBox(tr("Successfully fixed sync status icons for Explorer"));
        return;
    }
    showWarningBox(tr("Failed to fix sync status icons for Explorer"));
    qWarning("failed to fix sync status icons for explorer");
}

void LumivarTrayIcon::about()
{
    if (!m_aboutDialog)
        m_aboutDialog = std::make_unique<AboutDialog>();
    m_aboutDialog->show();
    m_aboutDialog->raise();
    m_aboutDialog->activateWindow();
}

void LumivarTrayIcon::checkTrayIconMessageQueue()
{
    if (m_messages.isEmpty())
        return;
    // At most one balloon per tick, and at least 5 s apart. For example, a balloon shown at 10000
    // ms holds the next one back until 15000 ms.
    const qint64 current = now();
    if (current < m_nextMessageTime)
        return;
    // The shown message is kept so a later click can act on it.
    m_shownMessage = m_messages.takeFirst();
    if (m_balloonDisplay)
        m_balloonDisplay(m_shownMessage, kMessageInterval);
    else
        QSystemTrayIcon::showMessage(m_shownMessage.title, m_shownMessage.message,
                                     QSystemTrayIcon::MessageIcon(m_shownMessage.icon),
                                     kMessageInterval);
    m_nextMessageTime = current + kMessageInterval;
}

void LumivarTrayIcon::onMessageClicked()
{
    if (m_shownMessage.openErrorsOnClick) {
        showSyncErrorsDialog();
        return;
    }
    if (m_shownMessage.repoId.isEmpty())
        return;
    // The library, then the commit's changes: each an answer of the
    // service, dropped when the tray is gone by then.
    const TrayMessage shown = m_shownMessage;
    // m_clickLookups counts the lookups still pending; each path through the replies decrements it
    // once.
    ++m_clickLookups;
    m_daemon->getLocalRepo(shown.repoId, this, [this, shown](const DaemonReply<LocalRepo> &r) {
        const LocalRepo repo = r.value;
        // An invalid library, or one with an invalid worktree, ends the lookup without opening
        // anything.
        if (!r.succeeded() || !repo.isValid() || repo.worktreeInvalid) {
            --m_clickLookups;
            return;
        }
        m_daemon->getCommitDiff(repo.id, shown.previousCommitId, shown.commitId, this,
                                [this, repo](const DaemonReply<CommitDetails> &diff) {
                                    --m_clickLookups;
                                    // A failed diff has no changes: the folder shows.
                                    m_host->showInExplorer(
                                            changedItemPath(repo.worktree, diff.value));
                                });
    });
}

void LumivarTrayIcon::showSyncErrorsDialog()
{
    // The next refresh decides the state again.
    setState(DaemonUp);
    emit syncErrorsDialogRequested();
}
