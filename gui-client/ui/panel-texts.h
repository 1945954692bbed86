/*
 * What the main panel's footer shows, computed apart from the widgets:
 *
 *     transferRateText(2621440)          == "2.5 MB/s"
 *     QuotaDisplay q = quotaDisplay(used, total);
 *     if (q.visible) { bar->setMaximum(q.maximum); bar->setValue(q.value); ... }
 *
 * The quota bar counts in thousandths of the quota (permille), so that any
 * 64-bit quota fits the bar's int range: a bar in kilobytes would wrap past
 * 2 TB.
 */
#ifndef TV_CLIENT_PANEL_TEXTS_H
#define TV_CLIENT_PANEL_TEXTS_H

#include <QString>

// A rate in bytes per second as the footer shows it: whole kB/s below
// 1 MB/s, MB/s with one decimal below 10 MB/s, whole MB/s from there on
// (1024-based; "0 kB/s", "512 kB/s", "2.5 MB/s", "12 MB/s").
QString transferRateText(qint64 bytesPerSecond);

struct QuotaDisplay
{
    // False: no quota (a total below 1); the bar is hidden.
    bool visible = false;
    int maximum = 0;
    // At least 3 % of the bar, so that an empty quota still shows.
    int value = 0;
    // "used/total" in readable sizes; the bar's tooltip.
    QString text;
    // The chunk colour: "#FF2A2A" from 80 % on, "#FF9A2A" from 50 %,
    // "#92C87A" below.
    QString color;
};

QuotaDisplay quotaDisplay(qint64 usedBytes, qint64 totalBytes);

#endif
