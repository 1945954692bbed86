/*
 * Folder listings of a library on the server, and the lock holder of one
 * file.
 *
 * GetDirentsRequest lists one folder: GET api2/repos/<id>/dir/?p=<folder>.
 * The reply carries the folder's id in the header "oid" and its permission
 * in "dir_perm"; the body is the array of entries. A reply whose "oid" is
 * not 40 characters long, or whose body is not JSON, is refused with HTTP
 * 500 through the request's own two-argument `failed`, which names the
 * library; transport and HTTP failures come through the inherited
 * one-argument `failed`. A caller that wants both connects both:
 *
 *     auto *request = new GetDirentsRequest(account, repoId, "/docs");
 *     connect(request, &GetDirentsRequest::success, ...);
 *     connect(request, &GetDirentsRequest::failed, ...);   // refused reply
 *     connect(request, &LumivarApiRequest::failed, ...);   // no answer, 4xx, 5xx
 *     request->send();
 *
 * GetFileLockInfoRequest finds who holds the lock of a file by listing the
 * file's parent folder and picking the entry of the same name (the first
 * one, exact case). It reports every failure of that listing, refused
 * replies included, through the inherited `failed`.
 */
#ifndef TV_CLIENT_DIRENT_REQUESTS_H
#define TV_CLIENT_DIRENT_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"
#include "lumv-dirent.h"

#include <QList>
#include <QString>

class GetDirentsRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetDirentsRequest(const Account &account, const QString &repoId, const QString &path);

    const QString &repoId() const { return m_repoId; }
    const QString &path() const { return m_path; }

signals:
    // Emitted with the folder's own read-only flag ("dir_perm" exactly "r")
    // and its entries in the server's order.
    void success(bool current_readonly, const QList<LumvDirent> &dirents, const QString &repo_id);
    // Emitted when the reply came but was refused: no 40-character "oid",
    // or a body that is not JSON (HTTP 500 both).
    void failed(const ApiError &error, const QString &repo_id);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_repoId;
    QString m_path;
    bool m_readonly = false;
};

class GetFileLockInfoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetFileLockInfoRequest(const Account &account, const QString &repoId, const QString &path);
    ~GetFileLockInfoRequest() override;

    // Sends the listing of the file's parent folder; this request has no
    // exchange of its own.
    void send() override;

    const QString &path() const { return m_path; }

signals:
    // Emitted with true and the holder's display name (else account name)
    // when the file's entry names one; with false and "" when it names none
    // (whatever its lock flag says) or the folder has no such entry.
    void success(bool found, const QString &lock_owner);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
    void onGetDirentsSuccess(bool current_readonly, const QList<LumvDirent> &dirents);
    void onGetDirentsRefused(const ApiError &error);

private:
    QString m_path;
    GetDirentsRequest *m_listing;
};

#endif
