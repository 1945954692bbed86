/*
 * Gives the window its brand title and icon, restores and raises it on request, and saves its
 * geometry through QSettings, which finds its store from the application's organisation and name.
 */
#include "applet-main-window.h"

#include "brand.h"

#include <QSettings>

AppletMainWindow::AppletMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(getBrand());
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
}

void AppletMainWindow::showWindow()
{
    showNormal();
    show();
    raise();
    activateWindow();
}

void AppletMainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.endGroup();
}
