/*
 * MainWindowCollaborators: what the main window and its panel are built
 * with. The program's builder fills it from the application root
 * (app/main-window-builder.cpp); tests fill it with their stand-ins.
 * Every pointer must outlive the window; all but the library tree's must
 * be set.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_COLLABORATORS_H
#define TV_CLIENT_MAIN_WINDOW_COLLABORATORS_H

class AccountManager;
class AvatarService;
class CloudBrowserHooks;
class CustomizationService;
struct DownloadRepoCollaborators;
class EventsService;
class MainWindowDialogs;
class PanelDaemon;
class RepoService;
class ServerStatusService;
class RepoRowSources;
class RepoTreeDaemon;
class RepoCommandsDaemon;
class SettingsManager;

struct MainWindowCollaborators
{
    // The accounts; the panel follows its current account.
    AccountManager *accounts = nullptr;
    // The library sort order.
    SettingsManager *settings = nullptr;
    // Transfer rates, logout and account removal in the daemon.
    PanelDaemon *daemon = nullptr;
    // The dialogs of the shell and of later views.
    MainWindowDialogs *dialogs = nullptr;
    // The file browser's windows and cached files of an account.
    CloudBrowserHooks *browser = nullptr;
    // The server's library list of the Libraries tab, and the libraries
    // the daemon syncs.
    RepoService *repos = nullptr;
    // Whether the accounts' servers answer: the footer's status button.
    ServerStatusService *serverStatus = nullptr;
    // The account row's avatars.
    AvatarService *avatars = nullptr;
    // The header's server logo.
    CustomizationService *customization = nullptr;
    // The library tree's daemon questions and what its rows read beside
    // them; null: the tree asks nothing and shows the defaults.
    RepoTreeDaemon *repoTreeDaemon = nullptr;
    RepoRowSources *repoRows = nullptr;
    // The daemon calls of the library commands and of the create-library
    // dialog; null: every command fails as "not running".
    RepoCommandsDaemon *repoCommands = nullptr;
    // The activities tab's pages.
    EventsService *events = nullptr;
    // What the download-library dialog is built with (download-repo-dialog.h).
    const DownloadRepoCollaborators *downloads = nullptr;
    // True when this start made the configuration: the window's first show
    // then takes the default place instead of the stored one.
    bool firstRun = false;
};

#endif
