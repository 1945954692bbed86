/*
 * User texts for times and sizes, the ordering of file names, and MD5.
 *
 * The list views (file browser, activities, starred files, search, sync
 * errors) format every time and size with these, so they all read alike:
 *
 *     readableTime(now - 90, false)  == "1 minute ago"
 *     readableFileSize(1600)         == "2KB"     (base 1000, no space)
 *     naturalCompare("file9", "file10") < 0       (digit runs by value)
 *
 * The relative times are translated in the context "QObject". The functions
 * hold no state and may be called from any thread.
 */
#ifndef TV_CLIENT_TEXT_HELPERS_H
#define TV_CLIENT_TEXT_HELPERS_H

#include <QString>

// How long ago `seconds` (since 1970, UTC) was: "Just now" for the last
// minute and for any time not in the past, then "%1 minutes ago", "%1 hours
// ago", "%1 days ago" up to 13 days, then the local date "yyyy-MM-dd". The
// absolute form is the local "yyyy-MM-dd HH:mm" of any past time.
QString readableTime(qint64 seconds, bool absolute);

// readableTime as seen at `nowMs` (milliseconds since 1970).
QString readableTimeAt(qint64 seconds, bool absolute, qint64 nowMs);

// "999B", "2KB" (1600), "1.5MB", "3.0GB": below 1000 in bytes, then whole
// kilobytes, then megabytes and gigabytes with one decimal; base 1000, no
// unit above GB. A negative size is printed in bytes.
QString readableFileSize(qint64 bytes);
QString readableFileSizeUnsigned(quint64 bytes);

// Orders names with their digit runs compared by value: "a2" < "a10";
// every decimal digit counts, Arabic-Indic and full-width ones too. Names
// equal but for letter case compare equal, and only those: names whose
// numbers are equal but written differently ("a01", "a1") are ordered as
// whole names ignoring case. Where the names differ before any digits, the
// order is that of the whole names ignoring case. A digit run too large
// for 32 bits counts as 0. Negative, zero or positive.
int naturalCompare(const QString &a, const QString &b);

// The MD5 of the UTF-8 text, as 32 lower-case hex digits.
QString md5Hex(const QString &text);

#endif
