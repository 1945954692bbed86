/*
 * SignInHost: what the sign-in and account dialogs need of the application
 * around them: its message boxes and text prompt, and the two remembered
 * settings of signing in (the computer name and the last single-sign-on
 * address).
 *
 * The application controller implements it over its message boxes and its
 * settings manager and registers it at start-up:
 *
 *     setSignInHost(&appletSignInHost);
 *
 * Until then signInHost() answers with a default that shows plain modal
 * boxes and the toolkit's text input (the brand as title) and keeps both
 * settings in the application's settings store, group "Settings", under
 * "computerName" and "lastShiburl" (the settings manager's keys). Tests
 * register a fake that records the boxes and answers the prompt, so no
 * modal loop runs in them.
 *
 * GUI thread only. The boxes and the prompt are modal: they run a nested
 * event loop until the user closes them. A null parent means the main
 * window (or none while there is no main window).
 */
#ifndef TV_CLIENT_SIGN_IN_HOST_H
#define TV_CLIENT_SIGN_IN_HOST_H

#include <QString>

class QWidget;

class SignInHost
{
public:
    virtual ~SignInHost() = default;

    // A modal box with the warning icon and one "OK" button; the text is
    // also logged as a warning.
    virtual void showWarningBox(const QString &text, QWidget *parent);
    // A modal box with the information icon and one "OK" button.
    virtual void showInformationBox(const QString &text, QWidget *parent);
    // A single-line text input with `title`, `label` and `text` filled in,
    // typed characters shown. The entered text; `ok` tells whether the
    // user chose OK (false: cancelled or closed).
    virtual QString promptText(QWidget *parent, const QString &title, const QString &label,
                               const QString &text, bool *ok);

    // The name this device signs in with: the stored one, else the
    // machine's host name.
    virtual QString computerName();
    // Stores the name (the application also hands it to the daemon).
    virtual void setComputerName(const QString &name);
    // The server address of the last single sign-on; empty when none.
    virtual QString lastShibUrl();
    virtual void setLastShibUrl(const QString &address);
};

// Never null: the registered host, or the default.
SignInHost *signInHost();
// Registered once at start-up; must outlive every caller. Null puts the
// default back.
void setSignInHost(SignInHost *host);

#endif
