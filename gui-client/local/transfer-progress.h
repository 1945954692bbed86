/*
 * The one rule that turns transfer figures into a percentage, for the
 * library records (LocalRepo) and the download tasks (CloneTask): done * 100
 * / total in 64-bit integers, truncated, and 0 while the total is unknown
 * (0 or less).
 *
 *     transferPercentage(3, 4)     == 75
 *     transferPercentage(45, 100)  == 45
 *     transferPercentage(7, 0)     == 0
 */
#ifndef TV_CLIENT_TRANSFER_PROGRESS_H
#define TV_CLIENT_TRANSFER_PROGRESS_H

#include <QtGlobal>

inline int transferPercentage(qint64 done, qint64 total)
{
    return total > 0 ? int(done * 100 / total) : 0;
}

#endif
