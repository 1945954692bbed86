/*
 * FileSyncError: one file that failed to sync, as the sync-errors dialog
 * lists it: the daemon's file-sync-error object (LumivarFileSyncError) read
 * into Qt values, with the error's text.
 *
 * The RPC client (lumivar-rpc-client.h, getSyncErrors) builds the records,
 * newest first; `id` is the daemon's row id, which deleteFileSyncError
 * takes. A plain copyable value; every number starts at 0 and every text
 * empty.
 */
#ifndef TV_CLIENT_FILE_SYNC_ERROR_H
#define TV_CLIENT_FILE_SYNC_ERROR_H

#include <QString>

typedef struct _LumivarFileSyncError LumivarFileSyncError;

class FileSyncError
{
public:
    int id = 0;
    QString repoId;
    QString repoName;
    // The file's path inside the library.
    QString path;
    // When the error was recorded, seconds since 1970.
    qint64 timestamp = 0;
    // A sync error id.
    int errorId = 0;
    // The text of errorId, translated in the context "QObject".
    QString errorStr;

    FileSyncError() = default;
    // The record of the daemon's object, with its error text.
    explicit FileSyncError(LumivarFileSyncError *error);

    void updateErrorStr();
};

#endif
