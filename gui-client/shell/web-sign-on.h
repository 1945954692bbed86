/*
 * The rules of web single sign-on, apart from the web view that follows
 * them (shib-login-dialog.h): which page starts the sign-on, which cookie
 * ends it, and the account that cookie names.
 *
 * The server's page "shib-login" leads the user through the identity
 * provider's pages; once the server has signed the user in, it sets the
 * cookie "vornix_auth" whose value is the user's e-mail, "@" and the user's
 * web-API token, optionally in double quotes:
 *
 *     view->load(webSignOnUrl(server, computerName));
 *     ...on each new cookie:
 *     if (isSignOnCookie(cookie, server)) {
 *         const Account account = accountFromSignOnCookie(server, value);
 *         if (account.isValid()) ... signed in
 *     }
 *
 * Pure functions; any thread.
 */
#ifndef TV_CLIENT_WEB_SIGN_ON_H
#define TV_CLIENT_WEB_SIGN_ON_H

#include "account.h"

#include <QNetworkCookie>
#include <QString>
#include <QUrl>

// The sign-on page of `serverUrl`: its path followed by "shib-login" (one
// "/" between), the server's query replaced by the five device fields with
// the prefix "shib_" (login-params.h).
QUrl webSignOnUrl(const QUrl &serverUrl, const QString &computerName);

// Whether `cookie` is the sign-on cookie ("vornix_auth", exactly) and was
// set by the server's own host: a host-only cookie of that host. A cookie
// of the identity provider or any other host (also one set for a whole
// domain, which other hosts of it could have set) does not count.
bool isSignOnCookie(const QNetworkCookie &cookie, const QUrl &serverUrl);

// The account the cookie value names on `serverUrl` (single sign-on,
// automatic login): the value without its enclosing double quotes, split at
// its last "@" into user name and token. An account without token (not
// valid) when the value has no "@" or either part is empty.
Account accountFromSignOnCookie(const QUrl &serverUrl, const QString &value);

#endif
