/*
 * Web-API paths that name a resource by id, such as a library's folder
 * listing "api2/repos/<id>/dir/".
 *
 * The id is placed into the path as one encoded segment (urlPathSegment),
 * so that an id from the server, the user or the URL scheme cannot point
 * the call at another path:
 *
 *     apiUrlForId(account, "api2/repos/%1/dir/", repoId)
 *         // https://host/api2/repos/<encoded id>/dir/
 */
#ifndef TV_CLIENT_API_PATHS_H
#define TV_CLIENT_API_PATHS_H

#include "account.h"

#include <QString>
#include <QUrl>

// `pattern` with its "%1" replaced by the encoded `id`, below the account's
// server address.
QUrl apiUrlForId(const Account &account, const QString &pattern, const QString &id);

#endif
