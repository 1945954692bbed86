/*
 * RepoDetailDialog: the details of one library: icon, name, owner, last
 * modification, size, its local folder when it is synced here, a live
 * status line and its own sync interval.
 *
 *     RepoDetailDialog dialog(repo, daemonService, view);
 *     runModal(&dialog);
 *
 * The upper rows show the record given at construction. The status line
 * and the sync interval follow the daemon through the DaemonService, never
 * waiting on it: the library is asked for at once, then the dialog follows
 * the service's Libraries feed (wanting this library's state) and its
 * download tasks every 1000 ms, sharing those rounds with the library tree,
 * and reads the library's sync interval at the same pace (skipped while
 * the last read is out). The first answer decides, for the dialog's life,
 * whether the local-folder row shows. A library the daemon does not sync
 * reads as its download's state, or "This library is not downloaded yet";
 * a daemon that cannot be asked leaves the status as it was, and one that
 * did not answer the first question within its time limit reads as not
 * running. GUI thread.
 */
#ifndef TV_CLIENT_REPO_DETAIL_DIALOG_H
#define TV_CLIENT_REPO_DETAIL_DIALOG_H

#include "server-repo.h"

#include <QDialog>

#include <memory>

class DaemonService;
class LocalRepo;
class QTimer;

namespace Ui {
class RepoDetailDialog;
}

class RepoDetailDialog : public QDialog
{
    Q_OBJECT

public:
    // `daemon` must outlive the dialog.
    RepoDetailDialog(const ServerRepo &repo, DaemonService *daemon, QWidget *parent = nullptr);
    ~RepoDetailDialog() override;

    QTimer *refreshTimer() const { return m_refreshTimer; }

public slots:
    // Asks the daemon for the library until it answered once, then for its
    // sync interval while it is synced; skipped while the last is out.
    void updateRepoStatus();

private:
    // The status line from the service's read model.
    void showState();
    void showLocal(const LocalRepo &local);
    void setSyncInterval(const QString &seconds);

    std::unique_ptr<Ui::RepoDetailDialog> m_ui;
    ServerRepo m_repo;
    QTimer *m_refreshTimer = nullptr;
    DaemonService *m_daemon;
    bool m_answered = false;
    bool m_synced = false;
    bool m_readOut = false;
};

#endif
