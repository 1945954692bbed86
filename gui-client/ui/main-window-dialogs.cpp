#include "main-window-dialogs.h"

bool MainWindowDialogs::runSignIn(QWidget *)
{
    return false;
}

void MainWindowDialogs::offerDefaultLibrary(const Account &, QWidget *) { }

void MainWindowDialogs::editAccount(const Account &, QWidget *) { }

void MainWindowDialogs::showServerStatus(QWidget *) { }

void MainWindowDialogs::createLibraryFromFolder(const Account &, const QString &, QWidget *) { }

void MainWindowDialogs::showDownloadTasks() { }

void MainWindowDialogs::showSyncErrors() { }
