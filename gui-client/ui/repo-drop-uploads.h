/*
 * Files dropped on library rows of the library tree that need more than
 * the view itself: the top-folder permission check of a library the user
 * may only read, and the upload of a file into a library not synced here.
 *
 *     connectRepoDrops(view, dataManager, mainWindow);   // once, by the builder
 *
 * The permission check (CheckRepoRootDirPermDialog) hands a writable top
 * folder back to the view (uploadOrCopyFile); a read-only one gives "You do
 * not have permission to upload to this folder", a failed listing its own
 * reason. An upload runs as a FileUploadTask into "/" with its progress
 * dialog; an encrypted library refusing with HTTP 400 asks for its password
 * and uploads again, other failures are shown, a cancel shows nothing. GUI
 * thread; `dataManager` must outlive the view.
 */
#ifndef TV_CLIENT_REPO_DROP_UPLOADS_H
#define TV_CLIENT_REPO_DROP_UPLOADS_H

class DataManager;
class QWidget;
class RepoTreeView;

void connectRepoDrops(RepoTreeView *view, DataManager *dataManager, QWidget *mainWindow);

#endif
