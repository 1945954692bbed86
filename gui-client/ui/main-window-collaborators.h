/*
 * MainWindowCollaborators: what the main window and its panel are built
 * with. The program's builder fills it from the application root
 * (app/main-window-builder.cpp); tests fill it with their stand-ins.
 * Every pointer must outlive the window; all but the library rows' must
 * be set.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_COLLABORATORS_H
#define TV_CLIENT_MAIN_WINDOW_COLLABORATORS_H

class AccountManager;
class AutoLoginService;
class AvatarService;
class CloudBrowserHooks;
class CustomizationService;
class DaemonService;
struct DownloadRepoCollaborators;
class EventsService;
class MainWindowDialogs;
class RepoService;
class ServerStatusService;
class RepoRowSources;
class SettingsManager;

struct MainWindowCollaborators
{
    // The accounts; the panel follows its current account.
    AccountManager *accounts = nullptr;
    // The library sort order.
    SettingsManager *settings = nullptr;
    // The sync daemon: the footer's transfer rates, logout and account
    // removal, the library tree's states and commands, the create-library
    // dialog. One that never connected answers every call as not running.
    DaemonService *daemon = nullptr;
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
    // Opens the current account's server pages in the web browser, signed
    // in: the account menu's server page, the library tree's "view on web".
    AutoLoginService *autoLogin = nullptr;
    // The header's server logo.
    CustomizationService *customization = nullptr;
    // What the library tree's rows read beside the daemon; null: the
    // defaults.
    RepoRowSources *repoRows = nullptr;
    // The activities tab's pages.
    EventsService *events = nullptr;
    // What the download-library dialog is built with (download-repo-dialog.h).
    const DownloadRepoCollaborators *downloads = nullptr;
    // True when this start made the configuration: the window's first show
    // then takes the default place instead of the stored one.
    bool firstRun = false;
};

#endif
