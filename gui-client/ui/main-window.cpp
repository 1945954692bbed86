/*
 * Builds the top-level window around a CloudView panel, with either a frameless translucent frame
 * or a customised system frame, and keeps its geometry in QSettings. Each show reads the geometry
 * back through readSettings and the rules of main-window-geometry. Hiding, closing and minimising
 * write it. A process-wide flag lets only the first show after a first run take the default place.
 */
#include "main-window.h"

#include "brand.h"
#include "cloud-browser-hooks.h"
#include "cloud-view.h"
#include "desktop-helpers.h"
#include "main-window-geometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Shared by every MainWindow. It is cleared by the first readSettings on either path.
bool s_firstShowPending = true;

// Available geometry of the first screen, which excludes panels and docks, or an empty rectangle
// when no screen is known.
QRect firstScreenAvailable()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? QRect() : screens.constFirst()->availableGeometry();
}

} // namespace

void MainWindow::setFirstShowPending(bool pending)
{
    s_firstShowPending = pending;
}

MainWindow::MainWindow(const MainWindowCollaborators &collaborators)
    : m_collaborators(collaborators), m_panel(nullptr)
{
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowTitle(getBrand());
    setObjectName(QStringLiteral("MainWindow"));

    Qt::WindowFlags flags = Qt::Window | Qt::WindowSystemMenuHint;
    if (shouldUseFramelessWindow())
        flags |= Qt::FramelessWindowHint;
    else
        flags |= Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                 | Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);

    auto *wrapper = new QWidget;
    wrapper->setObjectName(QStringLiteral("mainWrapper"));
    auto *layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new CloudView(collaborators);
    layout->addWidget(m_panel);
    if (shouldUseFramelessWindow())
        setAttribute(Qt::WA_TranslucentBackground);
    else
        wrapper->setStyleSheet(
                QStringLiteral("QWidget#mainWrapper {border : 0; border-radius: 0px;}"));
    setCentralWidget(wrapper);

    // The panel's close request only hides the window, and its geometry is saved first.
    connect(m_panel, &CloudView::closeRequested, this, &MainWindow::hideWindow);
    connect(m_panel, &CloudView::settingsRequested, this, &MainWindow::settingsRequested);
}

void MainWindow::showWindow()
{
    showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::hideWindow()
{
    writeSettings();
    hide();
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.endGroup();
}

void MainWindow::readSettings()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const QRect firstScreen = screens.isEmpty() ? QRect() : screens.constFirst()->geometry();
    QSize size;
    QPoint pos;
    // The default place is used only while the first-show flag is set and the collaborators mark a
    // first run. The second show of a first run, for example, reads the stored values.
    if (s_firstShowPending && m_collaborators.firstRun) {
        size = defaultWindowSize();
        pos = defaultWindowPosition(size, firstScreen);
    } else {
        QSettings settings;
        settings.beginGroup(QStringLiteral("MainWindow"));
        size = fitStoredSize(settings.value(QStringLiteral("size")).toSize(),
                             firstScreenAvailable());
        const QVariant stored = settings.value(QStringLiteral("pos"));
        settings.endGroup();
        // A missing stored position falls back to the default based on the first screen's full
        // geometry. Size clipping and the visibility test use available geometry instead.
        pos = stored.isValid() ? stored.toPoint() : defaultWindowPosition(size, firstScreen);
        QList<QRect> available;
        for (QScreen *screen : screens)
            available.append(screen->availableGeometry());
        if (!isPlaceOnScreens(pos, size, available))
            pos = defaultWindowPosition(size, firstScreen);
    }
    // Cleared on both paths, so every later show reads the stored geometry.
    s_firstShowPending = false;
    move(pos);
    resize(size);
}

void MainWindow::refreshQss()
{
    emit styleSheetReloadRequested();
}

bool MainWindow::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    // The base handler runs first. The geometry is saved once on entering the minimised state, not
    // again on a state change that leaves the window minimised.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if (change->oldState() != Qt::WindowMinimized)
            writeSettings();
    }
    if (event->type() == QEvent::Hide)
        writeSettings();
    return result;
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        refreshQss();
        return;
    }
    if (event->key() == Qt::Key_F6) {
        m_collaborators.browser->dumpCacheStatus();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    hideWindow();
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Geometry is read back on every show, before the base handler runs. A frameless window also
    // gets a low-priority update request posted.
    readSettings();
    if (shouldUseFramelessWindow())
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QMainWindow::showEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    // A frameless window skips the base change handling altogether.
    if (shouldUseFramelessWindow())
        return;
    QMainWindow::changeEvent(event);
}
