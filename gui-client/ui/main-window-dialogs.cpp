/*
 * Default implementations open nothing. runSignIn and runResyncDownload answer false, so callers
 * see "cancelled". The resync step is never run, leaving the old library synced.
 */
#include "main-window-dialogs.h"

#include "server-repo.h"

bool MainWindowDialogs::runSignIn(QWidget *)
{
    return false;
}

void MainWindowDialogs::offerDefaultLibrary(const Account &, QWidget *) { }

void MainWindowDialogs::editAccount(const Account &, QWidget *) { }

void MainWindowDialogs::showServerStatus(QWidget *) { }

void MainWindowDialogs::showDownloadTasks() { }

bool MainWindowDialogs::runResyncDownload(const Account &, const ServerRepo &, const QString &,
                                          bool, const ResyncStep &, QWidget *)
{
    return false;
}

void MainWindowDialogs::showSyncErrors() { }
