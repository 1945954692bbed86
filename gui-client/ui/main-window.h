/*
 * MainWindow: the client's main window.
 *
 * So far a plain window: the current account (or that none is signed in)
 * and the account's server libraries, a synced one marked with its local
 * folder. It keeps the server's library list fresh while it exists
 * (RepoService: a refresh whenever the current account changes), which is
 * also when a link of the URL scheme held back at start-up opens. The
 * library views come in its place.
 *
 * The application controller creates it (through AppletServices) once the
 * daemon is ready. GUI thread.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_H
#define TV_CLIENT_MAIN_WINDOW_H

#include "applet-main-window.h"
#include "server-repo.h"

#include <vector>

class QLabel;
class QListWidget;

class MainWindow : public AppletMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

private slots:
    void onAccountsChanged();
    void onReposRefreshed(const std::vector<ServerRepo> &repos);

private:
    QLabel *m_account;
    QListWidget *m_repos;
};

#endif
