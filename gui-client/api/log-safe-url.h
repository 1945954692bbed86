/*
 * URLs as they may appear in the log: secrets they carry are replaced by
 * "***". Every log line of the web-API code that names a URL uses this.
 *
 * Elided: the password of the user information; the value of every query
 * item whose name holds "token", "pass", "pwd", "secret" or "key" in any
 * letter case (token=, password=, passwd=, random_key= ...); and the path
 * segment that follows a segment naming a token-bearing route: sign-on links
 * ("client-sso-link/<t>", "client-sso/<t>"), file-server links ("files/<t>",
 * "upload-api/<t>", "update-api/<t>", "upload-aj/<t>", "update-aj/<t>",
 * "upload-blks-api/<t>", "update-blks-api/<t>") and share and upload links
 * ("f/<t>", "d/<t>", "share-links/<t>", "upload-links/<t>"). Everything else
 * (scheme, host, port, library ids, other parameters) stays, so the line
 * still says which call it was.
 */
#ifndef TV_CLIENT_LOG_SAFE_URL_H
#define TV_CLIENT_LOG_SAFE_URL_H

#include <QString>
#include <QUrl>

// `url` in its default text form with the secrets above elided.
QString logSafeUrl(const QUrl &url);

#endif
