/*
 * Encodes the id as one path segment before filling the pattern.
 */
#include "api-paths.h"

#include "urls.h"

QUrl apiUrlForId(const Account &account, const QString &pattern, const QString &id)
{
    return account.getAbsoluteUrl(pattern.arg(urlPathSegment(id)));
}
