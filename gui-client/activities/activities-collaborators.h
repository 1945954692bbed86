/*
 * ActivitiesCollaborators: what the activities tab and its details dialogs
 * are built with. The main window's builder fills it; tests hand in their
 * own service over a test account store. Every pointer must outlive the
 * tab and its dialogs.
 */
#ifndef TV_CLIENT_ACTIVITIES_COLLABORATORS_H
#define TV_CLIENT_ACTIVITIES_COLLABORATORS_H

class AccountManager;
class AvatarService;
class EventsService;
class RepoService;

struct ActivitiesCollaborators
{
    // The current account (signed in or not).
    AccountManager *accounts = nullptr;
    // The activities and the changes of their commits.
    EventsService *events = nullptr;
    // The authors' pictures; null: white discs.
    AvatarService *avatars = nullptr;
    // Library look-ups (is it encrypted) and opening library files.
    RepoService *repos = nullptr;
};

#endif
