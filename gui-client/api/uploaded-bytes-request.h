/*
 * GetFileUploadedBytesRequest asks the server, before a chunked upload
 * starts, how many bytes of the file an earlier, unfinished upload left
 * there: GET api/v2.1/repos/<id>/file-uploaded-bytes/?parent_dir=&file_name=.
 *
 * A server that can resume uploads answers with the header
 * "Accept-Ranges: bytes" (exactly) and {"uploadedBytes": N}; any other
 * answer means it cannot, and the upload starts from the beginning:
 *
 *     connect(request, &GetFileUploadedBytesRequest::success,
 *             this, [](bool resumable, qulonglong uploaded) { ... });
 *
 * A resumable answer whose body is not JSON fails with HTTP 500.
 */
#ifndef TV_CLIENT_UPLOADED_BYTES_REQUEST_H
#define TV_CLIENT_UPLOADED_BYTES_REQUEST_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QString>

class GetFileUploadedBytesRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `parentDir` gets a leading "/" when it lacks one ("" is "/").
    GetFileUploadedBytesRequest(const Account &account, const QString &repoId,
                                const QString &parentDir, const QString &fileName);

signals:
    // Emitted with whether the server resumes uploads and, when it does,
    // the bytes it holds (0 when it names none); false and 0 otherwise.
    void success(bool support_chunked_uploading, qulonglong uploaded_bytes);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_repoId;
    QString m_parentDir;
    QString m_fileName;
};

#endif
