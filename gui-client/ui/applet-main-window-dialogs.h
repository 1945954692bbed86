/*
 * AppletMainWindowDialogs: the MainWindowDialogs of the program, over the
 * application controller: the sign-in dialog, the default-library offer,
 * the account settings and the servers' status dialogs of the shell. The
 * download tasks open nothing yet.
 *
 *     AppletMainWindowDialogs dialogs(applet);   // ui/client-applet-services.cpp
 *
 * Every dialog runs through runModal (shell/modal-runner.h). GUI thread;
 * the controller must outlive this object.
 */
#ifndef TV_CLIENT_APPLET_MAIN_WINDOW_DIALOGS_H
#define TV_CLIENT_APPLET_MAIN_WINDOW_DIALOGS_H

#include "main-window-dialogs.h"

class LumivarApplet;

class AppletMainWindowDialogs : public MainWindowDialogs
{
public:
    explicit AppletMainWindowDialogs(LumivarApplet *applet) : m_applet(applet) { }

    bool runSignIn(QWidget *parent) override;
    void offerDefaultLibrary(const Account &account, QWidget *parent) override;
    void editAccount(const Account &account, QWidget *parent) override;
    void showServerStatus(QWidget *parent) override;

private:
    LumivarApplet *m_applet;
};

#endif
