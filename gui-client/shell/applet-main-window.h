/*
 * AppletMainWindow: the main window as the application controller knows
 * it. The controller creates it once the daemon is ready (through
 * appletServices()->createMainWindow, since the real window belongs to an
 * area above this one), shows it, makes it the parent of message boxes
 * shown without one, and lets it save its place when the client quits.
 *
 * The client's MainWindow derives from it and overrides what it adds. This
 * class alone is a plain, empty window: what the controller gets when no
 * area registered a window (tests of the controller).
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_APPLET_MAIN_WINDOW_H
#define TV_CLIENT_APPLET_MAIN_WINDOW_H

#include <QMainWindow>

class AppletMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit AppletMainWindow(QWidget *parent = nullptr);

    // Shows the window normal (not minimised), raised and active.
    virtual void showWindow();
    // Saves the window's size and position in the settings store (group
    // "MainWindow", keys "size" and "pos").
    virtual void writeSettings();
};

#endif
