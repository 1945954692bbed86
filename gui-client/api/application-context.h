/*
 * ApplicationContext: what the web-API area needs of the application
 * controller (the application root, which this area cannot see): the
 * device id, the data folder, whether the client is on its way out, and
 * the fatal start-up error.
 *
 * The controller (app/lumivar-applet.h) implements it and registers
 * itself while it lives:
 *
 *     setApplicationContext(this);
 *
 * Until then applicationContext() answers with a default that knows
 * nothing: no device id, no data folder, not exiting, and a fatal error
 * that is only logged. Tests register their own. GUI thread only.
 */
#ifndef TV_CLIENT_APPLICATION_CONTEXT_H
#define TV_CLIENT_APPLICATION_CONTEXT_H

#include <QString>

class ApplicationContext
{
public:
    virtual ~ApplicationContext() = default;

    // The installation's device id (40 characters), read once and kept;
    // empty when it could not be read or stored, after the applet has
    // reported that as a fatal error. Default: empty.
    virtual QString uniqueClientId();

    // The data folder chosen at first run, which holds accounts.db and
    // certs.db. Default: empty (none).
    virtual QString dataDir();

    // True once the client is exiting (after a fatal error, for a restart,
    // or when the application is about to quit). Default: false.
    virtual bool inExit();

    // A fatal start-up error: shows `message` and asks the event loop to end
    // with status 1, once; returns to its caller, which goes on. Default:
    // a critical log line.
    virtual void exitWithError(const QString &message);
};

// Never null: the registered context, or the default.
ApplicationContext *applicationContext();
// Registered once at start-up (a ScopedRegistration); must outlive every
// caller. Null puts the default back. Returns the context it replaces.
ApplicationContext *setApplicationContext(ApplicationContext *context);

#endif
