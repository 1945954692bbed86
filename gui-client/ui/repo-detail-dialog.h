/*
 * RepoDetailDialog: the details of one library: icon, name, owner, last
 * modification, size, its local folder when it is synced here, a live
 * status line and its own sync interval.
 *
 *     RepoDetailDialog dialog(repo, daemon, view);
 *     runModal(&dialog);
 *
 * The upper rows show the record given at construction. The status line
 * and the sync interval follow the daemon: asked at once and then every
 * 1000 ms through the RepoTreeDaemon (never waiting on it; a round is
 * skipped while the last one is unanswered). The first answer decides,
 * for the dialog's life, whether the local-folder row shows. A library the
 * daemon does not sync reads as its download's state, or "This library is
 * not downloaded yet"; a daemon that cannot be asked leaves the status as
 * it was, and one that has not answered the first question within 3000 ms
 * reads as not running. GUI thread.
 */
#ifndef TV_CLIENT_REPO_DETAIL_DIALOG_H
#define TV_CLIENT_REPO_DETAIL_DIALOG_H

#include "server-repo.h"

#include <QDialog>

#include <memory>

class QTimer;
class RepoTreeDaemon;
struct RepoDetailReply;

namespace Ui {
class RepoDetailDialog;
}

class RepoDetailDialog : public QDialog
{
    Q_OBJECT

public:
    // `daemon` must outlive the dialog.
    RepoDetailDialog(const ServerRepo &repo, RepoTreeDaemon *daemon, QWidget *parent = nullptr);
    ~RepoDetailDialog() override;

    QTimer *refreshTimer() const { return m_refreshTimer; }

public slots:
    // Asks the daemon for the status line and the sync interval.
    void updateRepoStatus();

private:
    void onDetail(const RepoDetailReply &reply);
    void setSyncInterval(const RepoDetailReply &reply);

    std::unique_ptr<Ui::RepoDetailDialog> m_ui;
    ServerRepo m_repo;
    QTimer *m_refreshTimer = nullptr;
    RepoTreeDaemon *m_daemon;
    bool m_answered = false;
    bool m_readOut = false;
};

#endif
