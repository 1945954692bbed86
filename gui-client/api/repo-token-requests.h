/*
 * Sync tokens of libraries, asked of the server in batches.
 *
 * The daemon presents a library's sync token with every transfer. When an
 * account has signed in again, the account store asks the server for new
 * tokens of the account's libraries that have none, and hands them to the
 * daemon.
 *
 * SingleBatchRepoTokensRequest is one web call for a batch of ids:
 * GET api2/repo-tokens/?repos=<id>,<id>,... answering {id: token, ...}.
 * GetRepoTokensRequest drives any number of ids through such batches, one
 * in flight at a time and in list order, merges the answers and reports
 * once:
 *
 *     auto *request = new GetRepoTokensRequest(account, ids, retries, 50);
 *     connect(request, &GetRepoTokensRequest::success, ...);  // repoTokens()
 *     connect(request, &LumivarApiRequest::failed, ...);      // the failing batch's error
 *     request->send();
 *
 * The first failing batch ends the whole request with one `failed`; later
 * batches are never sent, and the tokens merged so far stay in repoTokens()
 * (but are incomplete). An empty id list succeeds inside send, without a
 * call. The request never retries by itself: `retries` is what its owner
 * may still do.
 */
#ifndef TV_CLIENT_REPO_TOKEN_REQUESTS_H
#define TV_CLIENT_REPO_TOKEN_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QMap>
#include <QStringList>

class SingleBatchRepoTokensRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    SingleBatchRepoTokensRequest(const Account &account, const QStringList &repoIds);

    const QStringList &repoIds() const { return m_repoIds; }
    // Every member of the answer, also ids that were not asked for.
    const QMap<QString, QString> &repoTokens() const { return m_repoTokens; }

signals:
    // Emitted when the answer has been read into repoTokens().
    void success();

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QStringList m_repoIds;
    QMap<QString, QString> m_repoTokens;
};

class GetRepoTokensRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetRepoTokensRequest(const Account &account, const QStringList &repoIds, int retries,
                         int batchSize);
    ~GetRepoTokensRequest() override;

    // Starts the first batch.
    void send() override;

    const Account &account() const { return m_account; }
    const QStringList &repoIds() const { return m_repoIds; }
    // The answers of the finished batches; a later batch's token wins.
    const QMap<QString, QString> &repoTokens() const { return m_repoTokens; }
    int retries() const { return m_retries; }

signals:
    // Emitted when every batch has answered.
    void success();

protected slots:
    // Never called: this request itself is never sent, only its batches.
    void requestSuccess(QNetworkReply &reply) override;
    void batchSuccess();

private:
    void sendNextBatch();

    Account m_account;
    QStringList m_repoIds;
    QMap<QString, QString> m_repoTokens;
    int m_retries;
    int m_batchOffset = 0;
    int m_batchSize;
    // The batch in flight, or the last one; replaced ones go with deleteLater.
    SingleBatchRepoTokensRequest *m_currentBatch = nullptr;
};

#endif
