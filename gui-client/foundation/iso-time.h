/*
 * Times the web API writes as ISO 8601 texts ("2024-03-01T10:00:00+01:00"),
 * as the whole seconds since 1970-01-01 UTC that the client's records hold.
 * An offset or "Z" in the text is honoured; a time without one is local
 * time. Any thread.
 */
#ifndef TV_CLIENT_ISO_TIME_H
#define TV_CLIENT_ISO_TIME_H

#include <QString>

// The seconds (milliseconds divided by 1000, truncated); 0 for a text that
// is not an ISO 8601 date and time.
qint64 secondsFromIsoTime(const QString &text);

#endif
