/*
 * The uninstall clean-up behind the option "--remove-user-data": the
 * running client is stopped (stopRunningInstance, with its printed line;
 * none running does not stop the clean-up) and the start with the session
 * is switched off.
 *
 * The removal of the settings and of the client's folders, with its
 * question to the user, joins here with the uninstall dialog.
 */
#ifndef TV_CLIENT_UNINSTALL_HELPER_H
#define TV_CLIENT_UNINSTALL_HELPER_H

void removeUserData();

#endif
