/*
 * Changing a library on the server without syncing it, and asking its file
 * service where to download or upload a file.
 *
 *     GetFileDownloadLinkRequest   GET    api2/repos/<id>/file/?p=        -> success(url); fileId()
 *     GetFileUploadLinkRequest     GET    api2/repos/<id>/upload-link/?p= (new files)
 *                                         api2/repos/<id>/update-link/?p= (replacing files)
 *                                                                         -> success(url)
 *     CreateDirectoryRequest       POST   api2/repos/<id>/dir/?p=  operation=mkdir
 *     RenameDirentRequest          POST   api2/repos/<id>/file/ or dir/?p=  operation=rename
 *     RemoveDirentRequest          DELETE api2/repos/<id>/file/ or dir/?p=
 *     RemoveDirentsRequest         DELETE api/v2.1/repos/batch-delete-item/ (JSON body)
 *                                                                         -> success(repo_id)
 *
 * The four changes read no reply body (repo-change-request.h): any answer
 * that is not an HTTP error is success with the library id given. The two links come as a JSON
 * string holding the URL; a reply that is not a JSON string, or whose text
 * is empty or no valid URL, fails with HTTP 500 (nothing logged).
 *
 * The callers keep the request to read its accessors in the success slot
 * (the file browser updates its listing cache from them).
 */
#ifndef TV_CLIENT_FILE_OPERATION_REQUESTS_H
#define TV_CLIENT_FILE_OPERATION_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"
#include "repo-change-request.h"

#include <QString>
#include <QStringList>

class GetFileDownloadLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetFileDownloadLinkRequest(const Account &account, const QString &repoId, const QString &path);

    // The id of the file version the link reads (reply header "oid"); empty
    // before a successful reply and when it had no "oid".
    const QString &fileId() const { return m_fileId; }

signals:
    // Emitted with the download URL.
    void success(const QString &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_fileId;
};

class GetFileUploadLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `path`: the folder uploaded into. `upload`: true for new files, false
    // for files that replace existing ones.
    GetFileUploadLinkRequest(const Account &account, const QString &repoId, const QString &path,
                             bool upload);

signals:
    // Emitted with the URL of the file service to post the files to.
    void success(const QString &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// The folder is made, with its missing parents when `createParents`.
class CreateDirectoryRequest : public RepoChangeRequest
{
    Q_OBJECT

public:
    CreateDirectoryRequest(const Account &account, const QString &repoId, const QString &path,
                           bool createParents);
};

// A file's rename is answered with a redirect to its new address, which
// counts as success.
class RenameDirentRequest : public RepoChangeRequest
{
    Q_OBJECT

public:
    RenameDirentRequest(const Account &account, const QString &repoId, const QString &path,
                        const QString &newName, bool isFile);

    bool isFile() const { return m_isFile; }
    const QString &newName() const { return m_newName; }

private:
    bool m_isFile;
    QString m_newName;
};

class RemoveDirentRequest : public RepoChangeRequest
{
    Q_OBJECT

public:
    RemoveDirentRequest(const Account &account, const QString &repoId, const QString &path,
                        bool isFile);

    bool isFile() const { return m_isFile; }

private:
    bool m_isFile;
};

// Body: {"repo_id":..,"parent_dir":..,"dirents":[names in list order]},
// compact; names the server does not find are skipped there.
class RemoveDirentsRequest : public RepoChangeRequest
{
    Q_OBJECT

public:
    RemoveDirentsRequest(const Account &account, const QString &repoId, const QString &parentPath,
                         const QStringList &filenames);

    const QString &parentPath() const { return path(); }
    const QStringList &filenames() const { return m_filenames; }

private:
    QStringList m_filenames;
};

#endif
