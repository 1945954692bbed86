/*
 * Removing the user's data when the client is uninstalled (the option
 * "--remove-user-data"): the client's settings, then, after the user
 * agreed, its configuration folder and its data folder.
 *
 * The command line first asks the running client to exit and switches off
 * the start with the session, then hands over here:
 *
 *     removeSettingsAndFolders([] {        // is a client of this user still there?
 *         return LumivarAppletRpcServer::getClient()->connect();
 *     });
 *
 * removeSettingsAndFolders, in this order:
 *   1. the preconfiguration value "PreconfigureKeepConfigWhenUninstall" set:
 *      return; settings and folders stay;
 *   2. wait until the running client has ended (the check above answers
 *      false) and no daemon of the configuration folder runs (a daemon left
 *      without its client is ended), at most 15 s; a client that does not
 *      end prints "the running client did not end: nothing removed" and
 *      nothing is removed, since it would write its settings and files back
 *      while they go;
 *   3. every client setting goes (SettingsManager::removeAllSettings);
 *   4. the question "Do you want to remove the Tindervale account
 *      information?" (UninstallHelperDialog, run through runModal): "No"
 *      keeps both folders; "Yes" removes them on a worker thread
 *      (removeClientFolders) and the dialog ends when it is done.
 *
 * Which folders go (removeClientFolders): the configuration folder is
 * defaultConfigDir(); it must exist ("tovik dir not found" on standard
 * error otherwise) and must be the client's own: it holds "tindervale.ini"
 * or "logs/applet.log". The data folder is the first line of its
 * "tindervale.ini" and must hold the daemon's "repo.db". Neither may be the
 * root folder, the home folder or a folder that holds it, or the root of a
 * mounted file system, whatever links lead there. The configuration folder
 * goes first, then the data folder (read before anything was removed); a
 * data folder that does not qualify stays, a configuration folder that
 * does not qualify keeps both.
 */
#ifndef TV_CLIENT_USER_DATA_REMOVAL_H
#define TV_CLIENT_USER_DATA_REMOVAL_H

#include <QString>

#include <functional>

// True while a client of this user still answers on its single-instance
// service.
using ClientRunningCheck = std::function<bool()>;

// How long removeSettingsAndFolders waits for the running client and its
// daemon to end.
inline constexpr int kClientEndTimeoutMs = 15000;

// The clean-up after the running client was asked to exit (above).
void removeSettingsAndFolders(const ClientRunningCheck &clientRunning,
                              int timeoutMs = kClientEndTimeoutMs);

// Waits until `clientRunning` answers false and no daemon of `configDir`
// runs, ending daemons left once the client is gone. False when either is
// still there after `timeoutMs`.
bool waitForClientToEnd(const ClientRunningCheck &clientRunning, const QString &configDir,
                        int timeoutMs);

// Removes the configuration and data folders as above. Any thread.
void removeClientFolders();

// The default configuration folder: 0, or -1 when it does not exist.
int findConfigDir(QString *configDir);

// The data folder named by "tindervale.ini" in `configDir`: its first line,
// not trimmed, when the file can be read and that line is an absolute path
// of a folder holding "repo.db". 0, or -1.
int readDataDirFromIni(const QString &configDir, QString *dataDir);

// Whether `path` is a folder no clean-up may remove: what the guard of
// folder-removal.h refuses (the root folder, the home folder or a folder
// that holds it, a folder holding the configuration folder, the root of a
// mounted file system, a path through a link).
bool isProtectedFolder(const QString &path);

// Whether `path` is the client's own configuration folder that may be
// removed: it holds "tindervale.ini" or "logs/applet.log" and is not
// protected.
bool isClientConfigFolder(const QString &path);

#endif
