/*
 * ShellActions: what the web-API area needs of the application shell
 * (which it cannot see) besides the dialogs of user-prompts.h: replaying a
 * link of the URL scheme that arrived before the library list, and deleting
 * a library's folder for a remote wipe.
 *
 * The shell implements it and the application controller hands it to the
 * repository service:
 *
 *     RepoService::instance()->setShellActions(&appletShellActions);
 *
 * Until then the base class stands in: it does nothing and deletes
 * nothing. Tests hand in a fake.
 */
#ifndef TV_CLIENT_SHELL_ACTIONS_H
#define TV_CLIENT_SHELL_ACTIONS_H

#include <QString>

class ShellActions
{
public:
    virtual ~ShellActions() = default;

    // Opens the URL-scheme link held back while no library list was there
    // (it ends in RepoService::openLocalFile) and forgets it; nothing when
    // none is held. GUI thread. Default: nothing.
    virtual void openPendingUrl();

    // Deletes the folder `path` with everything in it, permanently; links
    // inside are removed, never followed. A path of three characters or
    // fewer (a root) is refused. 0, or -1 when refused or when something
    // could not be deleted. Called on a worker thread: implementations must
    // be thread-safe. Default: -1, nothing deleted.
    virtual int removeDirRecursively(const QString &path);
};

#endif
