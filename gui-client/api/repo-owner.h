/*
 * Whether a library the daemon syncs belongs to an account, for the two
 * places that stop syncing libraries without asking the user: the library
 * list refresh (a library the account lost) and the remote wipe (which also
 * deletes its folder). Several accounts can live on one server, so both the
 * server and the account must match:
 *
 *   - the library's server (DaemonRepo::serverUrl) has the account's host
 *     (letter case ignored) and port (the scheme's default when none is
 *     written);
 *   - its recorded e-mail (the account the daemon synced it as) is exactly
 *     the account's username.
 *
 * A library without a recorded server or e-mail (never recorded, or not
 * readable) answers false: such a library is left alone.
 *
 * The remote wipe and the removal of an account (isRepoClaimedByAccount)
 * also take a library without a recorded e-mail (synced before the daemon
 * recorded one) on the account's server, but only when no other account
 * of the store lives on that server: it can then be nobody else's, and
 * with two accounts there it is left alone.
 *
 * Both read only their arguments: callers ask the daemon for the records
 * first (DaemonLibraries::listSyncedRepos).
 */
#ifndef TV_CLIENT_REPO_OWNER_H
#define TV_CLIENT_REPO_OWNER_H

#include "account.h"
#include "daemon-libraries.h"

#include <vector>

bool isRepoOfAccount(const DaemonRepo &repo, const Account &account);

// The address the daemon knows a server by: the server's address with the
// path "/", whatever folder the server lives in.
QUrl daemonServerRoot(const QUrl &serverUrl);

// `accounts`: every account of the store, `account` among them or not.
bool isRepoClaimedByAccount(const DaemonRepo &repo, const Account &account,
                            const std::vector<Account> &accounts);

#endif
