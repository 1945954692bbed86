/*
 * Lists an account's libraries or reads one by id, turning the JSON reply into ServerRepo records.
 */
#include "server-repo-requests.h"

#include "api-paths.h"

ListReposRequest::ListReposRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/repos/"), Get, account.token),
      m_account(account)
{ }

void ListReposRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "ListReposRequest:");
    if (!json)
        return;
    // Only the list is checked for being an array, because listFromJSON on its own would turn an
    // object into an empty vector.
    if (!json_is_array(json.get())) {
        // An empty list would make the libraries the account still has look
        // lost, and they would be unsynced.
        qWarning("ListReposRequest: the library list is not an array");
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(ServerRepo::listFromJSON(json.get()));
}

GetRepoRequest::GetRepoRequest(const Account &account, const QString &repoId)
    : LumivarApiRequest(apiUrlForId(account, "api2/repos/%1/", repoId), Get, account.token),
      m_account(account),
      m_repoId(repoId)
{ }

void GetRepoRequest::requestSuccess(QNetworkReply &reply)
{
    // No type check here: a non-object body gives a default ServerRepo, which is still emitted as
    // success.
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    emit success(ServerRepo::fromJSON(json.get()));
}

#include "moc_server-repo-requests.cpp"
