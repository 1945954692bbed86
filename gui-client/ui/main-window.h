/*
 * MainWindow: the client's one top-level window. It holds the main panel
 * (CloudView) and owns the frame, the window's place and size (kept in the
 * settings, group "MainWindow": "size" and "pos"), closing to the tray and
 * two debugging keys (F5 reloads the style sheets, F6 prints the watched
 * cached files).
 *
 * The program's builder (app/main-window-builder.cpp) makes it once the
 * daemon is ready, with its collaborators, and connects what it asks for:
 *
 *     auto *window = new MainWindow(collaborators);
 *     connect(window, &MainWindow::styleSheetReloadRequested, applet,
 *             &LumivarApplet::loadStyleSheets);
 *     connect(window, &MainWindow::settingsRequested, ...);
 *
 * Closing the window only hides it; the geometry is saved at every hide,
 * when the window is minimised and at quit, and read back at every show.
 * The first show after a first run takes the default place near the
 * top-right corner of the first screen; later shows take the stored place,
 * with a size clipped to the screen and a position that no screen shows
 * replaced by the default. GUI thread.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_H
#define TV_CLIENT_MAIN_WINDOW_H

#include "main-window-collaborators.h"

#include <QMainWindow>

class CloudView;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const MainWindowCollaborators &collaborators);

    // Shows the window normal (not minimised), raised and active.
    void showWindow();
    void hideWindow();
    // Saves the window's size and position in the settings store (group
    // "MainWindow", keys "size" and "pos").
    void writeSettings();
    void readSettings();

    CloudView *cloudView() const { return m_panel; }

    // The process-wide first-show flag (set at start, cleared by the first
    // readSettings); tests set it again.
    static void setFirstShowPending(bool pending);

signals:
    // Emitted when the user asked to reload the style sheets (F5).
    void styleSheetReloadRequested();
    // Emitted when the user asked for the settings dialog.
    void settingsRequested();

public slots:
    void refreshQss();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    MainWindowCollaborators m_collaborators;
    CloudView *m_panel;
};

#endif
