/*
 * Request origins: which scheme, host and port a web-API exchange may hand
 * the account's token and a request body to when a server redirects it.
 *
 * An origin is a URL's scheme, host and port, the port taken as the
 * scheme's default when the URL names none. The exchange sends the token
 * and the body again only where redirectKeepsCredentials says so: the same
 * origin, or the same host upgraded from http to https on the same port (an
 * account saved with an http address whose server moved to https; both
 * default ports count as the same port). Anything else is another origin:
 * a GET or DELETE goes there bare, a POST or PUT is not sent at all.
 *
 * TLS trust is per origin too: errors the user accepted for one origin say
 * nothing about another (originKey keys them).
 */
#ifndef TV_CLIENT_REQUEST_ORIGIN_H
#define TV_CLIENT_REQUEST_ORIGIN_H

#include <QString>
#include <QUrl>

// Whether `a` and `b` have the same scheme, host and (effective) port.
bool sameOrigin(const QUrl &a, const QUrl &b);

// Whether `to` is `from` moved from http to https on the same host and port.
bool isHttpsUpgrade(const QUrl &from, const QUrl &to);

// Whether a redirect from the origin `from` to `to` may carry the token and
// the body.
bool redirectKeepsCredentials(const QUrl &from, const QUrl &to);

// "scheme://host:port" with the effective port, lower case.
QString originKey(const QUrl &url);

#endif
