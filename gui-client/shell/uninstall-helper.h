/*
 * The uninstall clean-up behind the option "--remove-user-data": the
 * running client is asked to exit (stopRunningInstance, with its printed
 * line; none running does not stop the clean-up), the start with the
 * session is switched off, and removeSettingsAndFolders
 * (user-data-removal.h) waits for the client and its daemon to end, removes
 * the settings and, when the user agrees, the client's folders. A test
 * answers the question through the environment (scripted-answer.h).
 */
#ifndef TV_CLIENT_UNINSTALL_HELPER_H
#define TV_CLIENT_UNINSTALL_HELPER_H

void removeUserData();

#endif
