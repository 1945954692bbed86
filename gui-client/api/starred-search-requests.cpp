/*
 * Turns the server's starred-item and file-search replies into StarredItem and FileSearchResult
 * records. StarredItemsRequest serves both starred endpoints: its m_isV2 flag picks the log
 * prefix, where the list sits in the reply and which reader each element goes through.
 * FileSearchRequest builds its whole query in the constructor. On reply it reads the "results"
 * list leniently and fills in library names from the repository service it was given.
 */
#include "starred-search-requests.h"

#include "iso-time.h"
#include "json-helpers.h"
#include "repo-service.h"

#include <QVariantList>

QString StarredItem::name() const
{
    // The newer form carries its own display name, so the path is not consulted.
    if (isV2)
        return objName;
    // lastIndexOf gives -1 when there is no '/', so mid(0) returns the whole path. "/lib/a.txt"
    // gives "a.txt", and a trailing slash as in "/dir/" gives "".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

StarredItem StarredItem::fromJSON(const json_t *object)
{
    const JsonReader reader(object);
    StarredItem item;
    item.repoId = reader.getString("repo_id");
    // Some replies name the library "repo"; that key is read only when "repo_id" is missing or
    // empty.
    if (item.repoId.isEmpty())
        item.repoId = reader.getString("repo");
    item.repoName = reader.getString("repo_name");
    item.path = reader.getString("path");
    item.mtime = reader.getLong("mtime");
    item.size = reader.getLong("size");
    return item;
}

StarredItem StarredItem::fromJSONV2(const json_t *object)
{
    const JsonReader reader(object);
    StarredItem item;
    item.repoId = reader.getString("repo_id");
    item.repoName = reader.getString("repo_name");
    item.path = reader.getString("path");
    // Only a literal JSON true counts, so a missing or false "is_dir" leaves the default File.
    if (json_is_true(json_object_get(object, "is_dir")))
        item.type = item.path == QLatin1String("/") ? Library : Folder;
    item.objName = reader.getString("obj_name");
    // The ISO text is converted to seconds, so both forms share one unit for mtime.
    item.mtime = secondsFromIsoTime(reader.getString("mtime"));
    item.isV2 = true;
    return item;
}

std::vector<StarredItem> StarredItem::listFromJSON(const json_t *array, bool isV2)
{
    std::vector<StarredItem> items;
    // json_array_size gives 0 for anything that is not an array, null included, so a non-list
    // reply yields an empty list instead of a failure.
    for (size_t i = 0; i < json_array_size(array); ++i) {
        const json_t *element = json_array_get(array, i);
        items.push_back(isV2 ? fromJSONV2(element) : fromJSON(element));
    }
    return items;
}

StarredItemsRequest::StarredItemsRequest(const Account &account, const char *path, bool isV2)
    : LumivarApiRequest(account.getAbsoluteUrl(path), Get, account.token), m_isV2(isV2)
{ }

void StarredItemsRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply,
                                  m_isV2 ? "GetStarredItemsRequest: " : "GetStarredFilesRequest: ");
    // When the body is not JSON, this slot returns without emitting success.
    if (!json)
        return;
    // For the newer form a missing "starred_item_list" gives null, which listFromJSON also turns
    // into an empty list.
    const json_t *list = m_isV2 ? json_object_get(json.get(), "starred_item_list") : json.get();
    emit success(StarredItem::listFromJSON(list, m_isV2));
}

GetStarredFilesRequest::GetStarredFilesRequest(const Account &account)
    : StarredItemsRequest(account, "api2/starredfiles/", false)
{ }

GetStarredFilesRequestV2::GetStarredFilesRequestV2(const Account &account)
    : StarredItemsRequest(account, "api/v2.1/starred-items/", true)
{ }

FileSearchRequest::FileSearchRequest(const Account &account, const QString &keyword, int page,
                                     int perPage, const QString &repoId, const RepoService *repos)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/search/"), Get, account.token),
      m_repos(repos),
      m_keyword(keyword),
      m_page(page)
{
    setUrlParam("q", keyword);
    // Page 0 or below adds no page parameter, which leaves the server's default.
    if (page > 0)
        setUrlParam("page", QString::number(page));
    setUrlParam("per_page", QString::number(perPage));
    // An empty repoId searches every library.
    if (!repoId.isEmpty())
        setUrlParam("search_repo", repoId);
}

void FileSearchRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "FileSearchResult: ");
    if (!json)
        return;
    const QVariantMap map = mapFromJson(json.get());
    // A reply without "results" is reported through failed with ApiError::fromJsonError instead of
    // as an empty page.
    if (!map.contains("results")) {
        emit failed(ApiError::fromJsonError());
        return;
    }

    std::vector<FileSearchResult> results;
    const QVariant resultsValue = map.value("results");
    // A "results" value that is not a list counts as no hits, not as a failure.
    const QVariantList hits = resultsValue.typeId() == QMetaType::QVariantList
                                      ? resultsValue.toList()
                                      : QVariantList();
    for (const QVariant &hit : hits) {
        const QVariantMap entry
                = hit.typeId() == QMetaType::QVariantMap ? hit.toMap() : QVariantMap();
        // Entries that are not objects, and empty objects, are skipped.
        if (entry.isEmpty())
            continue;
        FileSearchResult result;
        result.repoId = entry.value("repo_id").toString();
        // Without a repository service, repoName stays empty.
        if (m_repos)
            result.repoName = m_repos->getRepo(result.repoId).name;
        result.name = entry.value("name").toString();
        result.oid = entry.value("oid").toString();
        // "last_modified" wins when both keys are present; with neither, lastModified stays 0.
        if (entry.contains("last_modified"))
            result.lastModified = entry.value("last_modified").toLongLong();
        else if (entry.contains("mtime"))
            result.lastModified = entry.value("mtime").toLongLong();
        result.fullpath = entry.value("fullpath").toString();
        result.size = entry.value("size").toLongLong();
        result.isDir = entry.value("is_dir").toBool();
        results.push_back(result);
    }
    // isLoadingMore comes from the page asked for: page 1 gives false and page 3 gives true.
    emit success(results, m_page >= 2, map.value("has_more").toBool());
}

#include "moc_starred-search-requests.cpp"
