/*
 * Copies the daemon's file-sync-error object into a FileSyncError through its getters, reading
 * texts as UTF-8, then derives errorStr from errorId.
 */
#include "file-sync-error.h"

#include "sync-error-texts.h"

#include <lumivar-file-sync-error.h>

FileSyncError::FileSyncError(LumivarFileSyncError *error)
    : id(lumivar_file_sync_error_get_id(error)),
      repoId(QString::fromUtf8(lumivar_file_sync_error_get_repo_id(error))),
      repoName(QString::fromUtf8(lumivar_file_sync_error_get_repo_name(error))),
      path(QString::fromUtf8(lumivar_file_sync_error_get_path(error))),
      timestamp(lumivar_file_sync_error_get_timestamp(error)),
      errorId(lumivar_file_sync_error_get_err_id(error))
{
    updateErrorStr();
}

void FileSyncError::updateErrorStr()
{
    // errorStr does not follow errorId by itself; call this again after changing errorId.
    errorStr = syncErrorText(errorId);
}
