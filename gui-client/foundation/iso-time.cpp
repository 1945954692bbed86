/*
 * Parses an ISO 8601 text, milliseconds allowed, into whole seconds, or 0 when it is invalid.
 */
#include "iso-time.h"

#include <QDateTime>

qint64 secondsFromIsoTime(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return 0;
    return time.toMSecsSinceEpoch() / 1000;
}
