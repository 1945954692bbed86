/*
 * CloudBrowserHooks: what the main window asks of the cloud file browser
 * when an account is logged out or deleted, and for the debugging key F6.
 *
 *     hooks->closeBrowserWindows(account);   // its file-browser windows
 *     hooks->cleanCachedFiles(account);      // its unedited cached copies
 *
 * Both act on the given account only, never on whichever is current. The
 * file browser implements them and the program's builder hands them in;
 * until then this base class stands in and does nothing (there are no
 * browser windows and no watched cached files yet). GUI thread.
 */
#ifndef TV_CLIENT_CLOUD_BROWSER_HOOKS_H
#define TV_CLIENT_CLOUD_BROWSER_HOOKS_H

#include "account.h"

class CloudBrowserHooks
{
public:
    virtual ~CloudBrowserHooks() = default;

    // Closes every open file-browser window of the account.
    virtual void closeBrowserWindows(const Account &account);
    // Cancels the account's downloads, stops watching its cached files and
    // deletes its cached copies that were not edited.
    virtual void cleanCachedFiles(const Account &account);
    // Prints the watched cached files (F6 in the main window).
    virtual void dumpCacheStatus();
};

#endif
