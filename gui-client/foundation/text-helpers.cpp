#include "text-helpers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QObject>

#include <algorithm>
#include <limits>

namespace {

const qint64 kDay = 86400;
const qint64 kHour = 3600;
const qint64 kMinute = 60;
const qint64 kRelativeDays = 14;

QString localTime(qint64 ms, const QString &format)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(format);
}

QString readableSize(double n)
{
    if (n < 1000)
        return QString::number(n, 'f', 0) + QLatin1String("B");
    if (n < 1000000)
        return QString::number(n / 1000, 'f', 0) + QLatin1String("KB");
    if (n < 1000000000)
        return QString::number(n / 1000000, 'f', 1) + QLatin1String("MB");
    return QString::number(n / 1000000000, 'f', 1) + QLatin1String("GB");
}

// Length of the run of digits at the start of `s`.
qsizetype digitRun(QStringView s)
{
    qsizetype k = 0;
    while (k < s.size() && s[k].isDigit())
        ++k;
    return k;
}

// Any decimal digit counts, not only ASCII ones ('\u0663' is 3, full-width
// '\uff17' is 7); a value beyond 32 bits counts as 0.
quint32 runValue(QStringView digits)
{
    quint64 v = 0;
    for (const QChar c : digits) {
        v = v * 10 + quint64(c.digitValue());
        if (v > std::numeric_limits<quint32>::max())
            return 0;
    }
    return quint32(v);
}

int naturalCompareViews(QStringView a, QStringView b)
{
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return 0;
    if (a.isEmpty())
        return -1;
    if (b.isEmpty())
        return 1;
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i < shorter; ++i) {
        if (a[i].isDigit() && b[i].isDigit())
            break;
        // Case is ignored here too: were "File2" to differ from "file2" at
        // its first letter, file2 < file10 < File2 while file2 == File2, an
        // order a sort cannot follow.
        if (a[i].toCaseFolded() != b[i].toCaseFolded())
            return a.compare(b, Qt::CaseInsensitive);
    }
    const QStringView restA = a.mid(i);
    const QStringView restB = b.mid(i);
    const qsizetype runA = digitRun(restA);
    const qsizetype runB = digitRun(restB);
    const quint32 na = runValue(restA.left(runA));
    const quint32 nb = runValue(restB.left(runB));
    if (na == nb)
        return naturalCompareViews(restA.mid(runA), restB.mid(runB));
    return na < nb ? -1 : 1;
}

} // namespace

QString readableTime(qint64 seconds, bool absolute)
{
    return readableTimeAt(seconds, absolute, QDateTime::currentMSecsSinceEpoch());
}

QString readableTimeAt(qint64 seconds, bool absolute, qint64 nowMs)
{
    qint64 thenMs;
    qint64 ago;
    if (__builtin_mul_overflow(seconds, qint64(1000), &thenMs)) {
        if (seconds > 0)
            return QObject::tr("Just now");
        thenMs = std::numeric_limits<qint64>::min();
    }
    if (thenMs >= nowMs)
        return QObject::tr("Just now");
    if (__builtin_sub_overflow(nowMs, thenMs, &ago))
        ago = std::numeric_limits<qint64>::max();
    const qint64 d = ago / 1000;
    const qint64 days = d / kDay;
    const qint64 rest = d % kDay;

    if (absolute)
        return localTime(thenMs, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (days == 0) {
        if (rest >= kHour) {
            const qint64 hours = rest / kHour;
            return hours == 1 ? QObject::tr("1 hour ago") : QObject::tr("%1 hours ago").arg(hours);
        }
        if (rest < kMinute)
            return QObject::tr("Just now");
        const qint64 minutes = rest / kMinute;
        return minutes == 1 ? QObject::tr("1 minute ago")
                            : QObject::tr("%1 minutes ago").arg(minutes);
    }
    if (days == 1)
        return QObject::tr("1 day ago");
    if (days < kRelativeDays)
        return QObject::tr("%1 days ago").arg(days);
    return localTime(thenMs, QStringLiteral("yyyy-MM-dd"));
}

QString readableFileSize(qint64 bytes)
{
    return readableSize(double(bytes));
}

QString readableFileSizeUnsigned(quint64 bytes)
{
    return readableSize(double(bytes));
}

int naturalCompare(const QString &a, const QString &b)
{
    // Names that differ only in how a number is written ("a01", "a1", "a\u0661")
    // still need an order, or a sorted list would treat them as one name.
    const int natural = naturalCompareViews(a, b);
    return natural != 0 ? natural : a.compare(b, Qt::CaseInsensitive);
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
