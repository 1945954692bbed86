/*
 * Turns byte counts into the footer's rate text and quota bar values, with the quota scaled to
 * thousandths.
 */
#include "panel-texts.h"

#include "text-helpers.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

const int kQuotaScale = 1000;

} // namespace

QString transferRateText(qint64 bytesPerSecond)
{
    // Truncates rather than rounds. For example, 1048575 B/s is 1023.99 k and shows "1023 kB/s".
    // 2621440 B/s is 2560 k, so m = 2.5 and it shows "2.5 MB/s".
    const double k = bytesPerSecond / 1024.0;
    QString number;
    QString unit;
    if (k >= 1024) {
        const double m = k / 1024;
        number = m < 10 ? QString::number(m, 'f', 1) : QString::number(static_cast<qint64>(m));
        unit = QCoreApplication::translate("CloudView", "MB/s");
    } else {
        number = QString::number(static_cast<qint64>(k));
        unit = QCoreApplication::translate("CloudView", "kB/s");
    }
    return QStringLiteral("%1 %2").arg(number, unit);
}

QuotaDisplay quotaDisplay(qint64 usedBytes, qint64 totalBytes)
{
    QuotaDisplay display;
    // A total of zero or less leaves the display hidden, with its default fields.
    if (totalBytes < 1)
        return display;
    display.visible = true;
    const qint64 used = std::clamp<qint64>(usedBytes, 0, totalBytes);
    display.maximum = kQuotaScale;
    // Thousandths of the quota, computed without the product overflowing
    // for quotas up to the 64-bit range.
    const qint64 permille
            = static_cast<qint64>(static_cast<double>(used) / totalBytes * kQuotaScale);
    // The floor is 30 of 1000, so a quota used at 1 % still fills 3 % of the bar.
    display.value = static_cast<int>(std::max<qint64>(permille, 30));
    display.text = readableFileSize(usedBytes) + QStringLiteral("/") + readableFileSize(totalBytes);
    // Taken from the unclamped used bytes. For example, 4 of 5 GB gives 80 and the first colour.
    const int percent = static_cast<int>(usedBytes * 100.0 / totalBytes);
    if (percent >= 80)
        display.color = QStringLiteral("#FF2A2A");
    else if (percent >= 50)
        display.color = QStringLiteral("#FF9A2A");
    else
        display.color = QStringLiteral("#92C87A");
    return display;
}
