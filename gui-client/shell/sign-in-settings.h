/*
 * SignInSettings: the two remembered settings of signing in, the name this
 * device signs in with and the server address of the last single sign-on.
 *
 * They belong to the settings manager, which also hands the computer name
 * to the daemon; the application controller hands its implementation over
 * it to the sign-in dialogs it makes:
 *
 *     LoginDialog dialog(&appletSignInSettings);
 *
 * The base class keeps both in the
 * application's settings store, group "Settings", under "computerName"
 * (the machine's host name when none is stored) and "lastShiburl" (the
 * settings manager's own keys), and tells the daemon nothing. Tests
 * hand in their own. GUI thread only.
 */
#ifndef TV_CLIENT_SIGN_IN_SETTINGS_H
#define TV_CLIENT_SIGN_IN_SETTINGS_H

#include <QString>

class SignInSettings
{
public:
    virtual ~SignInSettings() = default;

    // The name this device signs in with: the stored one, else the
    // machine's host name.
    virtual QString computerName();
    // Stores the name (the application also hands it to the daemon as
    // "client_name").
    virtual void setComputerName(const QString &name);
    // The server address of the last single sign-on; empty when none.
    virtual QString lastShibUrl();
    virtual void setLastShibUrl(const QString &address);
};

#endif
