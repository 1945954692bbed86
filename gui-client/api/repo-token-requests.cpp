/*
 * Fetches library sync tokens by splitting the id list into slices that run one after another.
 * GetRepoTokensRequest keeps an offset into its id list. sendNextBatch makes a
 * SingleBatchRepoTokensRequest for the next slice. That batch's success merges its map and
 * advances the offset by the slice's length before the next slice starts. A batch's failed signal
 * is connected straight to this request's own, and batchSuccess never runs for it, so no slice
 * follows.
 */
#include "repo-token-requests.h"

#include "json-helpers.h"

#include <QVariantMap>

namespace {
const char kRepoTokensPath[] = "api2/repo-tokens/";
} // namespace

SingleBatchRepoTokensRequest::SingleBatchRepoTokensRequest(const Account &account,
                                                           const QStringList &repoIds)
    : LumivarApiRequest(account.getAbsoluteUrl(kRepoTokensPath), Get, account.token),
      m_repoIds(repoIds)
{
    // Ids are joined with commas into one query value; sendNextBatch never builds a batch with no
    // ids.
    setUrlParam("repos", repoIds.join(QLatin1Char(',')));
}

void SingleBatchRepoTokensRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "SingleBatchRepoTokensRequest: ");
    if (!json)
        return;
    const QVariantMap map = mapFromJson(json.get());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        m_repoTokens.insert(it.key(), it.value().toString());
    emit success();
}

GetRepoTokensRequest::GetRepoTokensRequest(const Account &account, const QStringList &repoIds,
                                           int retries, int batchSize)
    : LumivarApiRequest(account.getAbsoluteUrl(kRepoTokensPath), Get, account.token),
      m_account(account),
      m_repoIds(repoIds),
      m_retries(retries),
      // A batch of nothing would never get through the list.
      m_batchSize(qMax(1, batchSize))
{ }

GetRepoTokensRequest::~GetRepoTokensRequest()
{
    if (m_currentBatch)
        m_currentBatch->deleteLater();
}

void GetRepoTokensRequest::send()
{
    sendNextBatch();
}

void GetRepoTokensRequest::requestSuccess(QNetworkReply &) { }

void GetRepoTokensRequest::sendNextBatch()
{
    if (m_batchOffset >= m_repoIds.size()) {
        emit success();
        return;
    }
    // With 120 ids and a batch size of 50, the slices are 50, 50 and 20 ids at offsets 0, 50 and
    // 100; the fourth call finds offset 120 and emits success.
    const int count = qMin(m_batchSize, int(m_repoIds.size()) - m_batchOffset);
    auto *batch = new SingleBatchRepoTokensRequest(m_account, m_repoIds.mid(m_batchOffset, count));
    // The replaced batch is the one whose success is still being handled in batchSuccess, so it
    // goes by deleteLater rather than being deleted while on the stack.
    if (m_currentBatch)
        m_currentBatch->deleteLater();
    m_currentBatch = batch;
    connect(batch, &LumivarApiRequest::failed, this, &LumivarApiRequest::failed);
    connect(batch, &SingleBatchRepoTokensRequest::success, this,
            &GetRepoTokensRequest::batchSuccess);
    batch->send();
}

void GetRepoTokensRequest::batchSuccess()
{
    const QMap<QString, QString> &tokens = m_currentBatch->repoTokens();
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it)
        m_repoTokens.insert(it.key(), it.value());
    // The offset advances by the ids asked for, not by the tokens answered, so an id the server
    // left out is not asked for again.
    m_batchOffset += int(m_currentBatch->repoIds().size());
    sendNextBatch();
}

#include "moc_repo-token-requests.cpp"
