/*
 * Web-API addresses, query strings and form bodies.
 *
 * Names and values of queries and form bodies are percent-encoded from their
 * UTF-8 form: only the unreserved characters A-Z a-z 0-9 - . _ ~ stay as they
 * are, everything else becomes %XX with upper-case digits (a space is %20,
 * never '+'). The pairs come in the order the table yields its keys.
 */
#ifndef TV_CLIENT_URLS_H
#define TV_CLIENT_URLS_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

// `base` with `relativePath` appended below its path, with exactly one '/'
// between them whatever leading slashes the relative path has:
// https://host/sub + "/api2/ping/" gives https://host/sub/api2/ping/. An
// unparsable result is an invalid URL.
QUrl urlJoin(const QUrl &base, const QString &relativePath);

// `text` as one segment of a URL path, so that an id or name from the
// server or the user cannot change which resource the URL names: every
// character but A-Z a-z 0-9 - . _ ~ is percent-encoded ("/" is %2F, "?" is
// %3F); a segment of only "." or ".." becomes the literal text "%2E" or
// "%2E%2E" (encoded once more), which names no resource.
QString urlPathSegment(const QString &text);

// A copy of `url` whose query is made of `params` alone; the URL's own query
// is dropped, and an empty table leaves the copy without a query.
QUrl includeQueryParams(const QUrl &url, const QHash<QString, QString> &params);

// `params` as an application/x-www-form-urlencoded body: "name=value" pairs
// joined by '&'. Empty for an empty table.
QByteArray buildFormData(const QHash<QString, QString> &params);

// The client's own link to a file or folder of a library:
// tindervale://openfile?repo_id=<id>&path=<path>, "repo_id" first, both
// values percent-encoded in full so that any path (with "&", "#" or "%" in
// it) reads back unchanged. The URL-scheme handler opens such links.
QUrl makeOpenLocalFileUrl(const QString &repoId, const QString &path);

#endif
